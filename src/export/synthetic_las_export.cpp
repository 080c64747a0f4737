/*
 * Writes the selected points of an E57 or XYZ input as an uncompressed LAS 1.2 file in two passes
 * over the same input. Pass 1 feeds every selected point into a SyntheticLasBounds to get the
 * count, the extent of each axis and whether any point has colour. From that extent comes one
 * scale per axis, the axis minimum becomes its offset, and the header is written with the pass-1
 * count. Pass 2 reads the input again with the same filter and feeds each point to a
 * SyntheticLasRecordWriter, which quantizes it into a 20- or 26-byte record. SelectedPointStep
 * runs the same per-point tests in both passes, so both passes select the same points.
 */
#include "export/synthetic_las_export.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "export/finite_xyz.h"
#include "export/output_file.h"
#include "export/route_contract.h"
#include "export/xyz_number_format.h"
#include "points/input/e57_point_stream.h"
#include "points/input/exception_text.h"
#include "points/input/las_header.h"
#include "points/job/export_status.h"
#include "points/input/text_utils.h"
#include "points/input/xyz_ascii_reader.h"

namespace fs = std::filesystem;

// Header and records are assembled with memcpy of native values.
static_assert(std::endian::native == std::endian::little,
              "LAS is little-endian; this writer assumes the host is");

namespace {

constexpr const char* kOnlyE57OrXyz =
    "Synthetic LAS writer supports only E57 and XYZ input. LAS input uses the existing raw LAS "
    "copier.";
// The header's legacy point count is a 32-bit field, so buildSyntheticLasHeader refuses a larger
// count rather than truncating it.
constexpr std::uint64_t kMaxLegacyPointCount = 4294967295ULL;
// The coarsest scale written: an extent needing more than this would blur every point of the
// axis, so the export fails instead.
constexpr double kCoarsestLasScale = 0.001;
// 2^43: from here on a double itself steps by more than 0.001, so no measured position lies
// there ("no return" values such as 3.4e38 do); such a point is dropped rather than failing
// the export. Within it any two coordinates differ by a finite amount.
constexpr double kLasCoordinateLimit = 8796093022208.0;
// Point format 0 is 20 bytes per record. Format 2 adds three u16 colour channels at bytes 20 to
// 25, giving 26 bytes.
constexpr std::uint16_t kRecordLengthGeometry = 20;
constexpr std::uint16_t kRecordLengthColour = 26;

// Copies the native bytes of value to any address without an aligned store. The static_assert
// above makes those bytes little-endian, as LAS requires.
template <class T>
void put(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

std::uint16_t recordLengthFor(bool withRgb) {
    return withRgb ? kRecordLengthColour : kRecordLengthGeometry;
}

// One coordinate as its i32 record value. llround of a value outside the range of long long is
// unspecified, so the range is tested on the quotient itself: exactly the values that round
// (half away from zero) into i32 lie strictly between -2^31 - 0.5 and 2^31 - 0.5. NaN fails too.
bool toRecordInt(double coordinate, double offset, double scale, std::int32_t& out) {
    // Rounding is half away from zero. For q = 2.5, t = 2 and the fraction is 0.5, giving 3. For q
    // = -2.5, truncation gives t = -2 and the fraction is -0.5, giving -3.
    const double q = (coordinate - offset) / scale;
    // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
    if (!(q > -2147483648.5 && q < 2147483647.5)) return false;
    // llround inline (it is a library call): truncate, then step away from zero on a fraction
    // of one half or more; q - t is exact for |q| < 2^31.
    std::int64_t t = static_cast<std::int64_t>(q);
    const double fraction = q - static_cast<double>(t);
    if (fraction >= 0.5)
        ++t;
    else if (fraction <= -0.5)
        --t;
    // The range test above bounds q, so the rounded t fits: q < 2147483647.5 gives t <=
    // 2147483647.
    out = static_cast<std::int32_t>(t);
    return true;
}

// Clamps to 255 and then spreads 8-bit colour over 16 bits: 0 gives 0, 255 gives 65535, and 300 is
// clamped first, so it also gives 65535.
std::uint16_t colourTimes257(std::uint16_t v) {
    return static_cast<std::uint16_t>((v < 255 ? v : 255) * 257);
}

// The sink each pass hands its selected points to.
void feedSink(SyntheticLasBounds& bounds, const CloudPoint& p) {
    accumulateSyntheticLasBounds(bounds, p);
}
void feedSink(SyntheticLasRecordWriter& writer, const CloudPoint& p) {
    writeSyntheticLasPoint(writer, p);
}

// The per-point step shared by both input paths and both passes.
template <class Sink>
class SelectedPointStep {
public:
    // The order of the tests sets what each counter means. read_ counts every point. Non-finite
    // points are dropped before the selection test. The LAS-range test runs only on selected
    // points, so outsideLasRange_ counts selected points only.
    SelectedPointStep(const ExportJob& job, const ExportSelectionFilter& filter, Sink& sink,
                      const SyntheticLasProgress& progress)
        : sink_(sink),
          selection_(filter, job.coarseTileSize),
          progress_(progress),
          hasProgress_(bool(progress)) {}

    void operator()(const CloudPoint& p) {
        ++read_;
        // Progress follows points read, not points selected. Pass 2 passes an empty progress, so
        // hasProgress_ is false and the modulo is never evaluated.
        if (hasProgress_ && read_ % kRouteProgressEvery == 0) progress_(read_);
        if (!finite3(p)) {
            ++nonFinite_;
            return;
        }
        if (!selection_.accepts(p.x, p.y, p.z)) return;
        // A selected point beyond 2^43 on any axis is dropped and counted here, in both passes
        // alike. This keeps the pass-2 record count equal to the pass-1 count the header holds.
        if (!(std::fabs(p.x) <= kLasCoordinateLimit && std::fabs(p.y) <= kLasCoordinateLimit &&
              std::fabs(p.z) <= kLasCoordinateLimit)) [[unlikely]] {
            ++outsideLasRange_;
            return;
        }
        feedSink(sink_, p);
    }

    void finish() {
        // Reports the final read count, so the last status is exact even when the total is not a
        // multiple of kRouteProgressEvery.
        if (hasProgress_) progress_(read_);
    }
    SyntheticLasPassCounts counts() const {
        // The outside-grid tally comes from the selection test itself, not from this step.
        return {read_, badLines, nonFinite_, selection_.outsideGrid(), outsideLasRange_};
    }
    // Public because streamXyz fills it after its read loop, from the reader's own count.
    std::uint64_t badLines = 0;  // set by the XYZ input at its end

private:
    Sink& sink_;
    UnionSelectionTest selection_;
    // A reference to the caller's callable, which must outlive the step; streamSelectedPointsTo
    // keeps both within one call.
    const SyntheticLasProgress& progress_;
    bool hasProgress_;
    std::uint64_t read_ = 0;
    std::uint64_t nonFinite_ = 0;
    std::uint64_t outsideLasRange_ = 0;
};

template <class Sink>
void streamXyz(const std::string& path, SelectedPointStep<Sink>& step) {
    XyzAsciiPointReader reader(1.0);
    std::string readError;
    if (!reader.open(path, &readError))
        throw std::runtime_error("Cannot open XYZ input for synthetic LAS export: " + readError);
    CloudPoint p;
    while (reader.readNext(p, &readError)) step(p);
    step.badLines = reader.badLines();
    reader.close();
    if (!readError.empty())
        throw std::runtime_error("XYZ read error during synthetic LAS export: " + readError);
}

template <class Sink>
void streamE57(const std::string& path, SelectedPointStep<Sink>& step) {
    bool hasColour = false;
    // The callback returns true for each point so that streaming goes on. A false result from
    // streamE57File is turned into an exception, so it reaches the caller as error text.
    const bool streamed = streamE57File(path, hasColour, [&](pdal::PointRef& ref) {
        step(cloudPointFromStream(ref, hasColour, ColourReadErrors::LeaveWithoutColour));
        return true;
    });
    if (!streamed)
        throw std::runtime_error(
            "Could not create PDAL readers.e57 stage for synthetic LAS export.");
}

// Every exception raised while reading or feeding the sink becomes error text and a false result,
// including the int32 range failure thrown by writeLasPointRecord in pass 2. counts is filled only
// on success.
template <class Sink>
bool streamSelectedPointsTo(const ExportJob& job, const ExportSelectionFilter& filter, Sink& sink,
                            SyntheticLasPassCounts* counts, std::string* error,
                            const SyntheticLasProgress& progress) {
    try {
        SelectedPointStep<Sink> step(job, filter, sink, progress);
        const std::string& path = job.inputE57Path;
        // The input's extension alone chooses the reader; any other extension throws
        // kOnlyE57OrXyz.
        if (hasXyzExtension(path))
            streamXyz(path, step);
        else if (hasE57Extension(path))
            streamE57(path, step);
        else
            throw std::runtime_error(kOnlyE57OrXyz);
        step.finish();
        if (counts) *counts = step.counts();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = exceptionText(e);
        return false;
    }
}

std::string formatted(double v) {
    char buf[32];
    // formatDouble10g writes into buf and returns the length used.
    return std::string(buf, formatDouble10g(buf, v));
}

// Fails when the axis' extent needs a scale coarser than kCoarsestLasScale.
void requireFineLasScale(const char* axis, double min, double max, double scale) {
    // Passes when the scale is 0.001 or finer. For an extent of 0 to 4,280,000, lasScaleForExtent
    // gives 4.28e6 / 2.14e9 * 1.01 = 0.00202, so the export fails with both bounds and that scale
    // in the message.
    if (scale <= kCoarsestLasScale) return;
    failExportRoute(std::string(kSyntheticLasWords.prefix) + " failed: the selected points' " +
                    axis + " extent, " + formatted(min) + " to " + formatted(max) +
                    ", needs a LAS scale of " + formatted(scale) + "; the coarsest it writes is " +
                    formatted(kCoarsestLasScale) + ".");
}

void reportSyntheticLasPass1Progress(const fs::path& statusPath, const ExportJob& job,
                                     const SyntheticLasBounds& bounds, std::uint64_t read) {
    // Pass 1 reports progress from 0 to 50 percent against the job's expected total, with the
    // selected count so far taken from bounds.
    writeExportProgressStatus(statusPath, "Synthetic LAS export", read, job.inputTotalPoints,
                              bounds.selectedPoints, "pass 1/2 scanning bounds", 0.0, 50.0);
}

}  // namespace

// Two overloads exist so that callers can name the sink type; both instantiate the same template.
bool streamSelectedPoints(const ExportJob& job, const ExportSelectionFilter& filter,
                          SyntheticLasBounds& sink, SyntheticLasPassCounts* counts,
                          std::string* error, const SyntheticLasProgress& progress) {
    return streamSelectedPointsTo(job, filter, sink, counts, error, progress);
}

bool streamSelectedPoints(const ExportJob& job, const ExportSelectionFilter& filter,
                          SyntheticLasRecordWriter& sink, SyntheticLasPassCounts* counts,
                          std::string* error, const SyntheticLasProgress& progress) {
    return streamSelectedPointsTo(job, filter, sink, counts, error, progress);
}

// The scale puts the whole extent into about 2140000000 / 1.01, roughly 2.12e9, steps. Since the
// offset is the minimum, every quotient stays below 2^31. For an extent of 2140 the scale is
// 1.01e-6. For an extent of 1 the raw value, about 4.7e-10, is raised to the 1e-6 floor. A zero or
// non-finite extent, such as a single point, also gets 1e-6.
double lasScaleForExtent(double min, double max) {
    const double d = max - min;
    if (!std::isfinite(d) || d <= 0.0) return 0.000001;
    const double scale = d / 2140000000.0 * 1.01;
    return scale > 0.000001 ? scale : 0.000001;
}

std::array<std::uint8_t, kSyntheticLasHeaderSize> buildSyntheticLasHeader(
    std::uint64_t count, bool withRgb, double scaleX, double scaleY, double scaleZ, double offsetX,
    double offsetY, double offsetZ, double minX, double maxX, double minY, double maxY, double minZ,
    double maxZ) {
    if (count > kMaxLegacyPointCount)
        throw std::runtime_error(
            "Synthetic LAS 1.2 writer cannot write more than 4,294,967,295 points. LAS 1.4 "
            "extended count writer is "
            "planned later.");
    // Zero-initialised, so every header field not set below stays zero.
    std::array<std::uint8_t, kSyntheticLasHeaderSize> h{};
    std::uint8_t* b = h.data();
    std::memcpy(b, "LASF", 4);
    b[las::kVersionMajorAt] = 1;
    b[las::kVersionMinorAt] = 2;
    std::memcpy(b + las::kSystemIdentifierAt, "Brindlewick", 11);
    std::memcpy(b + las::kGeneratingSoftwareAt, "Brindlewick synthetic LAS", 25);
    put<std::uint16_t>(b + las::kHeaderSizeAt, static_cast<std::uint16_t>(kSyntheticLasHeaderSize));
    // No VLRs are written, so point data starts right after the header.
    put<std::uint32_t>(b + las::kOffsetToPointDataAt,
                       static_cast<std::uint32_t>(kSyntheticLasHeaderSize));
    put<std::uint32_t>(b + las::kVlrCountAt, 0);
    b[las::kPointFormatAt] = withRgb ? 2 : 0;
    put<std::uint16_t>(b + las::kPointRecordLengthAt, recordLengthFor(withRgb));
    put<std::uint32_t>(b + las::kLegacyPointCountAt, static_cast<std::uint32_t>(count));
    // Every record is written as return 1 of 1, so the count by return equals the total count.
    put<std::uint32_t>(b + las::kLegacyPointsByReturnAt, static_cast<std::uint32_t>(count));
    // Scale, offset and bounds follow each other from the scale on.
    const double tail[] = {scaleX, scaleY, scaleZ, offsetX, offsetY, offsetZ,
                           maxX,   minX,   maxY,   minY,    maxZ,    minZ};
    for (std::size_t i = 0; i < std::size(tail); ++i)
        put<double>(b + las::kScaleAt + 8 * i, tail[i]);
    return h;
}

void writeLasPointRecord(OutputFile& out, const CloudPoint& point, bool withRgb, double scaleX,
                         double scaleY, double scaleZ, double offsetX, double offsetY,
                         double offsetZ) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    // With the offset at the pass-1 minimum and the scale from the pass-1 extent, this throw is
    // reached only by a point outside the bounds that pass 1 saw.
    if (!toRecordInt(point.x, offsetX, scaleX, x) || !toRecordInt(point.y, offsetY, scaleY, y) ||
        !toRecordInt(point.z, offsetZ, scaleZ, z))
        throw std::runtime_error(
            "Synthetic LAS coordinate is outside int32 range. A larger LAS scale is needed.");
    // The buffer is sized for the colour record, but only recordLengthFor(withRgb) bytes are
    // written. Its zero fill leaves intensity, classification and the other fields zero.
    std::uint8_t rec[kRecordLengthColour] = {};
    put<std::int32_t>(rec + 0, x);
    put<std::int32_t>(rec + 4, y);
    put<std::int32_t>(rec + 8, z);
    rec[14] = 9;  // return 1 of 1
    if (withRgb) {
        put<std::uint16_t>(rec + 20, colourTimes257(point.red));
        put<std::uint16_t>(rec + 22, colourTimes257(point.green));
        put<std::uint16_t>(rec + 24, colourTimes257(point.blue));
    }
    out.write(rec, recordLengthFor(withRgb));
}

void accumulateSyntheticLasBounds(SyntheticLasBounds& b, const CloudPoint& p) {
    // The first point sets both minimum and maximum; later points only widen them. One point with
    // colour is enough to set anyRgb.
    if (!b.hasBounds) {
        b.minX = b.maxX = p.x;
        b.minY = b.maxY = p.y;
        b.minZ = b.maxZ = p.z;
        b.hasBounds = true;
    } else {
        if (p.x < b.minX) b.minX = p.x;
        if (p.x > b.maxX) b.maxX = p.x;
        if (p.y < b.minY) b.minY = p.y;
        if (p.y > b.maxY) b.maxY = p.y;
        if (p.z < b.minZ) b.minZ = p.z;
        if (p.z > b.maxZ) b.maxZ = p.z;
    }
    if (p.hasRGB) b.anyRgb = true;
    ++b.selectedPoints;
}

void writeSyntheticLasPoint(SyntheticLasRecordWriter& w, const CloudPoint& point) {
    // Works on a copy so the caller's point is untouched. In a colour file, a point without colour
    // is written as black rather than with whatever its fields hold.
    CloudPoint copy = point;
    if (w.withRgb && !copy.hasRGB) copy.red = copy.green = copy.blue = 0;
    writeLasPointRecord(w.out, copy, w.withRgb, w.scaleX, w.scaleY, w.scaleZ, w.offsetX, w.offsetY,
                        w.offsetZ);
    // A full disk ends the pass at once instead of streaming the rest of the source for nothing.
    if (!w.out.good()) checkRouteOutput(w.out, kSyntheticLasWords);
    ++w.written;
    // Status is written once per kRouteProgressEvery records and spans 50 to 99.9 percent, leaving
    // the rest for the close.
    if (w.written >= w.lastProgress + kRouteProgressEvery) {
        w.lastProgress = w.written;
        writeExportProgressStatus(w.statusPath, "Synthetic LAS export", w.written, w.expected,
                                  w.written, "pass 2/2 writing LAS records", 50.0, 99.9);
    }
}

bool exportSyntheticLas(const ExportJob& job, const std::string& statusPath, ExportResult* result,
                        std::string* error) {
    return runExportRoute(job, result, error, [&] {
        const ExportRouteWords& words = kSyntheticLasWords;
        const fs::path status(statusPath);
        // The old output is removed and the job is checked before any input is read. The output is
        // prepared before pass 1, so a failure there costs no pass over the input.
        removeOldRouteOutput(job, words);
        checkRouteTileSize(job, words);
        requireE57OrXyzInput(job, words);
        const ExportSelectionFilter filter = compileRouteSelection(job, words);
        PendingOutput output = prepareRouteOutput(job, words);
        writeExportStatusFile(
            status, "Running",
            "Synthetic LAS export pass 1/2: scanning selected points and bounds...");

        SyntheticLasBounds bounds;
        SyntheticLasPassCounts pass1;
        std::string passError;
        const SyntheticLasProgress pass1Progress = [&status, &job, &bounds](std::uint64_t read) {
            reportSyntheticLasPass1Progress(status, job, bounds, read);
        };
        // A failing pass with no text falls back to a generic message.
        if (!streamSelectedPoints(job, filter, bounds, &pass1, &passError, pass1Progress))
            failExportRoute(passError.empty() ? "Synthetic LAS pass 1 failed." : passError);
        // Zero selected points is an error, and its message carries the counts of everything that
        // was left out.
        if (bounds.selectedPoints == 0)
            failExportRoute(zeroPointsText("Synthetic LAS export produced zero selected points",
                                           {pass1.badLines, pass1.nonFinitePoints,
                                            pass1.outsideGridPoints, pass1.outsideLasRangePoints},
                                           "."));

        // Colour is written only when it is requested and some selected point has it; otherwise
        // the file uses format 0 with 20-byte records.
        const bool withRgb = job.exportRGB && bounds.anyRgb;
        const double scaleX = lasScaleForExtent(bounds.minX, bounds.maxX);
        const double scaleY = lasScaleForExtent(bounds.minY, bounds.maxY);
        const double scaleZ = lasScaleForExtent(bounds.minZ, bounds.maxZ);
        requireFineLasScale("X", bounds.minX, bounds.maxX, scaleX);
        requireFineLasScale("Y", bounds.minY, bounds.maxY, scaleY);
        requireFineLasScale("Z", bounds.minZ, bounds.maxZ, scaleZ);
        const double spanX = bounds.maxX - bounds.minX;
        const double spanY = bounds.maxY - bounds.minY;
        const double spanZ = bounds.maxZ - bounds.minZ;
        std::cout << "[SYNTHETIC LAS EXPORT] bounds and scale"
                  << " | spanX=" << spanX << " | spanY=" << spanY << " | spanZ=" << spanZ
                  << " | scaleX=" << scaleX << " | scaleY=" << scaleY << " | scaleZ=" << scaleZ
                  << " | rawSpanX=" << spanX / scaleX << " | rawSpanY=" << spanY / scaleY
                  << " | rawSpanZ=" << spanZ / scaleZ << "\n";

        // The offsets are the axis minimums, so every record value is (coordinate - minimum) /
        // scale, which is zero or more before rounding.
        const auto header =
            buildSyntheticLasHeader(bounds.selectedPoints, withRgb, scaleX, scaleY, scaleZ,
                                    bounds.minX, bounds.minY, bounds.minZ, bounds.minX, bounds.maxX,
                                    bounds.minY, bounds.maxY, bounds.minZ, bounds.maxZ);
        OutputFile out;
        openRouteOutput(out, output, "Cannot open output synthetic LAS file: ");
        out.write(header.data(), header.size());
        if (!out.good())
            failExportRoute(withSystemReason("Synthetic LAS export failed while writing header.",
                                             out.reason()));

        writeExportStatusFile(status, "Running",
                              "Synthetic LAS export pass 2/2: writing LAS records...");
        std::uint64_t written = 0;
        std::uint64_t lastProgress = 0;
        // Pass 2 uses the same filter on the same input; its expected count for progress is the
        // pass-1 count.
        SyntheticLasRecordWriter writer{withRgb, out,          scaleX,      scaleY,
                                        scaleZ,  bounds.minX,  bounds.minY, bounds.minZ,
                                        written, lastProgress, status,      bounds.selectedPoints};
        passError.clear();
        if (!streamSelectedPoints(job, filter, writer, nullptr, &passError, SyntheticLasProgress{}))
            failExportRoute(passError.empty() ? "Synthetic LAS pass 2 failed." : passError);
        // The header already holds the pass-1 count, so a different number of records would
        // contradict it; this fails before the output is closed.
        if (written != bounds.selectedPoints)
            failExportRoute("Synthetic LAS export point count mismatch: expected " +
                            std::to_string(bounds.selectedPoints) + ", written " +
                            std::to_string(written));
        closeRouteOutput(out, output, words);

        const std::uint16_t recordLength = recordLengthFor(withRgb);
        std::error_code ec;
        // Only logged, never enforced. With format 0 and 1000 points the expected size is the
        // header size plus 20000 bytes.
        const std::uintmax_t actualBytes = fs::file_size(fs::path(job.outputE57Path), ec);
        if (!ec)
            std::cout << "[SYNTHETIC LAS EXPORT] file size check"
                      << " | expectedBytes=" << kSyntheticLasHeaderSize + recordLength * written
                      << " | actualBytes=" << actualBytes << " | recordLength=" << recordLength
                      << "\n";
        std::cout << "[SYNTHETIC LAS EXPORT] completed"
                  << " | input=" << job.inputE57Path << " | output=" << job.outputE57Path
                  << " | selectedPoints=" << written << " | pointFormat=" << (withRgb ? 2 : 0)
                  << " | rgb=" << (withRgb ? 1 : 0) << " | scale=(" << scaleX << "," << scaleY
                  << "," << scaleZ << ")\n";
        if (pass1.badLines != 0 || pass1.nonFinitePoints != 0 || pass1.outsideGridPoints != 0 ||
            pass1.outsideLasRangePoints != 0)
            std::cout << "[SYNTHETIC LAS EXPORT] left out | badLines=" << pass1.badLines
                      << " | skipped_nonfinite_xyz=" << pass1.nonFinitePoints
                      << " | outside_tile_grid=" << pass1.outsideGridPoints
                      << " | outside_las_range=" << pass1.outsideLasRangePoints << "\n";
        // Read and left-out counts come from pass 1, because pass 2 is run without counts.
        return RouteCounts{pass1.pointsRead,
                           written,
                           true,
                           pass1.badLines,
                           pass1.nonFinitePoints,
                           pass1.outsideGridPoints,
                           pass1.outsideLasRangePoints};
    });
}
