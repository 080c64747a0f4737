/*
 * Streams the world x, y, z points that the E57 point stream delivers, tests each against the
 * Z-decides selection and writes the kept ones as coordinate-only Data3D parts into a
 * PendingOutput's temporary file, which is published only at the end. runFallback first reads the
 * input's root and point total, then writeFallback opens the writer, wires PdalFallbackState to it
 * and starts the stream. Each delivered chunk is cut into slices; a slice gathers its kept points
 * into the part buffer, flushes a full part and reports progress at each multiple of
 * kProgressEvery reached at a kept point. Any exception ends as error text in
 * exportE57PdalXyzFallback.
 */
#include "export/e57_pdal_fallback_export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <E57SimpleReader.h>
#include <E57SimpleWriter.h>

#include "export/e57_native_export.h"
#include "export/e57_output_writer.h"
#include "export/export_result.h"
#include "export/finite_xyz.h"
#include "export/output_naming.h"
#include "export/pending_output.h"
#include "export/e57_route_support.h"
#include "points/input/e57_point_stream.h"
#include "points/input/e57_input_check.h"
#include "points/input/exception_text.h"
#include "points/job/export_status.h"
#include "points/selection/selection.h"

namespace {

namespace fs = std::filesystem;

// Progress is due each time the running read count reaches a multiple of this.
constexpr std::uint64_t kProgressEvery = 10000000;
// Progress shows whole millions by integer division: 3,999,999 read shows as "3M".
constexpr std::uint64_t kMillion = 1000000;

// runForE57Output catches this, discards the working file and rethrows the text as its failure.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The route's state, shared with the stream's batch callback.
struct PdalFallbackState {
    // Points delivered so far, dropped ones included; during a run it is set to just past the
    // run's last kept point.
    std::uint64_t read = 0;
    // From countE57Points on the input; used only for the percentage.
    std::uint64_t total = 0;
    std::uint64_t kept = 0;
    std::uint64_t nonFinite = 0;
    // Parts written so far; the next part's number is this plus one.
    std::uint64_t writtenBlocks = 0;
    // Only the first count entries belong to the current part.
    std::vector<double> x, y, z;           // sized once, filled by index
    // Holds at most kFallbackSlice entries, which is why chunks are cut into slices of that size;
    // indices fit 32 bits.
    std::vector<std::uint32_t> keptIndex;  // numbers of a slice's kept points
    std::size_t count = 0;
    // xmin, xmax, ymin, ymax, zmin, zmax of the current part.
    double bounds[6];
    // The input's root, whose guid and coordinate metadata the output takes.
    e57::E57Root root;
    // Borrowed from the E57WriterPtr that writeFallback owns.
    e57::Writer* writer = nullptr;
    std::string outputPath;
    const TileSet* selectedTiles = nullptr;
    const std::vector<SelectedHeightRange>* heightRanges = nullptr;
    ZDecidesSelectionTest* selection = nullptr;
    const fs::path* statusPath = nullptr;

    // Only count is cleared; the bounds start at max and lowest so the first point sets both ends.
    void resetPart() {
        count = 0;
        constexpr double kMax = std::numeric_limits<double>::max();
        for (int i = 0; i < 6; i += 2) {
            bounds[i] = kMax;
            bounds[i + 1] = std::numeric_limits<double>::lowest();
        }
    }
};

// Writes the first count buffered points as one part; an empty part writes nothing. final only
// changes the log line.
void flushPdalStreamPart(PdalFallbackState& s, bool final) {
    const std::size_t n = s.count;
    if (n == 0) return;
    e57::Data3D h;
    h.guid = makePartStem(s.root.guid, 0, s.writtenBlocks + 1);
    h.pointCount = n;
    setCartesianBounds(h.cartesianBounds, s.bounds);
    // The points are already in world coordinates.
    h.pose = e57::RigidBodyTransform::identity();
    h.pointFields.cartesianXField = h.pointFields.cartesianYField = h.pointFields.cartesianZField =
        true;
    // The default 32-bit node would round world coordinates to 24 bits.
    h.pointFields.pointRangeNodeType = e57::NumericalNodeType::Double;

    std::cout << "[E57 PDAL STREAM] part=" << (s.writtenBlocks + 1) << " | kept=" << n
              << " | xyz=1 | rgb=0 | intensity=0 | final=" << (final ? 1 : 0) << "\n";
    e57::Data3DPointsDouble buffers;
    buffers.cartesianX = s.x.data();
    buffers.cartesianY = s.y.data();
    buffers.cartesianZ = s.z.data();
    try {
        s.writer->WriteData3DData(h, buffers);
    } catch (const std::exception& e) {
        std::ostringstream report;
        report << "PDAL streaming WriteData3DData failed | output=" << s.outputPath
               << " | part=" << (s.writtenBlocks + 1) << " | keptPoints=" << n
               << " | totalRead=" << s.read << " | totalKept=" << s.kept
               << " | selectedTiles=" << s.selectedTiles->size()
               << " | selectedHeightRanges=" << s.heightRanges->size()
               << " | xyz=1 rgb=0 intensity=0 | bounds.min=(" << s.bounds[0] << "," << s.bounds[2]
               << "," << s.bounds[4] << ") | bounds.max=(" << s.bounds[1] << "," << s.bounds[3]
               << "," << s.bounds[5] << ") | what=" << exceptionText(e);
        // The detailed report goes to the status file as Failed before the throw.
        if (s.statusPath) writeExportStatusFile(*s.statusPath, "Failed", report.str());
        fail(report.str());
    }
    // The part number and reset happen only after a successful write.
    ++s.writtenBlocks;
    s.resetPart();
}

void reportPdalProgress(const PdalFallbackState& s) {
    std::cout << "[E57 PDAL STREAM] read=" << s.read << " | kept=" << s.kept
              << " | partsWritten=" << s.writtenBlocks << "\n";
    if (s.statusPath)
        writeExportStatusFile(
            *s.statusPath, "Running",
            pdalFallbackProgressSentence(s.read, s.total, s.kept, s.writtenBlocks));
}

// Points per selection pass; small enough that a slice meets at most one progress point.
constexpr std::size_t kFallbackSlice = 65536;
static_assert(kFallbackSlice <= kProgressEvery);

// One slice of delivered points, in stream order; never ends the stream. The selection first
// numbers the kept points without a branch on its answer, then the coordinates are gathered in
// runs that end where a part is full or progress is due.
void exportPdalStreamSlice(PdalFallbackState& s, const double* x, const double* y, const double* z,
                           std::size_t n) {
    const ZDecidesSelectionTest& selection = *s.selection;
    std::uint32_t* idx = s.keptIndex.data();
    std::size_t keptCount = 0;
    std::uint64_t nonFinite = 0;
    // Branch-free gather: idx[keptCount] is always written but keptCount only advances for a kept
    // point, so a dropped point's index is overwritten next; for kept, dropped, kept the list ends
    // [0, 2] with keptCount 2.
    for (std::size_t i = 0; i < n; ++i) {
        const bool finite = finite3(x[i], y[i], z[i]);
        // Non-finite points count whether or not the selection would have taken them.
        nonFinite += !finite;
        idx[keptCount] = static_cast<std::uint32_t>(i);
        keptCount += finite && selection.accepts(x[i], y[i], z[i]);
    }
    s.nonFinite += nonFinite;

    // A multiple of the cadence reached at a dropped point reports nothing.
    const std::uint64_t sliceStart = s.read;
    // The first multiple above the slice start: with read 9,990,000 and n 65,536 it is 10,000,000,
    // reached at slice index 9,999.
    const std::uint64_t nextProgress = (sliceStart / kProgressEvery + 1) * kProgressEvery;
    // keptCount lies past every run, so no run reports.
    std::size_t progressAt = keptCount;  // none
    // Because a slice is no longer than the cadence, at most one multiple falls inside it.
    if (nextProgress <= sliceStart + n) {
        const auto at = static_cast<std::uint32_t>(nextProgress - sliceStart - 1);
        const std::uint32_t* found = std::lower_bound(idx, idx + keptCount, at);
        if (found != idx + keptCount && *found == at)
            progressAt = static_cast<std::size_t>(found - idx);
    }

    // The bounds are kept in locals through the loop and stored back after each run.
    double xl = s.bounds[0], xh = s.bounds[1], yl = s.bounds[2], yh = s.bounds[3], zl = s.bounds[4],
           zh = s.bounds[5];
    std::size_t done = 0;
    while (done < keptCount) {
        // A run stops where the part buffer is full.
        std::size_t end = std::min(keptCount, done + (kPdalFallbackPartPoints - s.count));
        const bool progress = progressAt >= done && progressAt < end;
        // The run is cut just after the progress point so the report sees counters as of that
        // point.
        if (progress) end = progressAt + 1;
        double* ox = s.x.data() + s.count;
        double* oy = s.y.data() + s.count;
        double* oz = s.z.data() + s.count;
        for (std::size_t k = done; k < end; ++k) {
            const std::uint32_t i = idx[k];
            const double px = x[i], py = y[i], pz = z[i];
            *ox++ = px;
            *oy++ = py;
            *oz++ = pz;
            xl = std::min(xl, px);
            xh = std::max(xh, px);
            yl = std::min(yl, py);
            yh = std::max(yh, py);
            zl = std::min(zl, pz);
            zh = std::max(zh, pz);
        }
        s.count += end - done;
        s.kept += end - done;
        done = end;
        // The counters as they stood at the run's last point, for the flush and the report.
        s.read = sliceStart + idx[end - 1] + 1;
        const double b[6] = {xl, xh, yl, yh, zl, zh};
        std::copy(b, b + 6, s.bounds);
        // A part filled at the multiple itself is written before that report.
        if (s.count == kPdalFallbackPartPoints) {
            flushPdalStreamPart(s, false);
            xl = s.bounds[0], xh = s.bounds[1], yl = s.bounds[2], yh = s.bounds[3];
            zl = s.bounds[4], zh = s.bounds[5];
        }
        if (progress) reportPdalProgress(s);
    }
    // Points dropped after the last kept one still count as read.
    s.read = sliceStart + n;
}

// The stream hands over its points a chunk at a time, in stream order.
void pdalFallbackPointCallback(PdalFallbackState& s, const double* x, const double* y,
                               const double* z, std::size_t n) {
    // A chunk of 150,000 is handled as slices of 65,536, 65,536 and 18,928.
    for (std::size_t first = 0; first < n; first += kFallbackSlice)
        exportPdalStreamSlice(s, x + first, y + first, z + first,
                              std::min(kFallbackSlice, n - first));
}

// The export into output's temporary file, moved onto the output path at the end.
bool writeFallback(PendingOutput& output, PdalFallbackState& s, const std::string& inputPath,
                   const std::string& outputPath, const TileSet& selectedTiles,
                   const std::vector<SelectedHeightRange>& heightRanges, double tileSize,
                   const fs::path* statusPath, const OutputWords& words) {
    e57::WriterOptions options;
    // The output keeps the input's guid and coordinate metadata.
    options.guid = s.root.guid;
    options.coordinateMetadata = s.root.coordinateMetadata;
    // A refused create names outputPath, not the temporary file.
    E57WriterPtr writer =
        openE57Writer(output.temporaryPath(), options, {words.prefix, outputPath});

    if (statusPath) {
        std::ostringstream message;
        message << "Starting PDAL XYZ fallback export | input=" << inputPath
                << " | output=" << outputPath << " | selectedTiles=" << selectedTiles.size()
                << " | selectedHeightRanges=" << heightRanges.size()
                << " | coarseTileSize=" << tileSize;
        writeExportStatusFile(*statusPath, "Running", message.str());
    }

    // Buffers are sized once here; parts reuse them.
    for (auto* v : {&s.x, &s.y, &s.z}) v->resize(kPdalFallbackPartPoints);
    s.keptIndex.resize(kFallbackSlice);
    s.resetPart();
    // The selection lives in this frame, so s.selection is valid only while writeFallback runs.
    ZDecidesSelectionTest selection(selectedTiles, heightRanges, tileSize);
    s.writer = writer.get();
    s.outputPath = outputPath;
    s.selectedTiles = &selectedTiles;
    s.heightRanges = &heightRanges;
    s.selection = &selection;
    s.statusPath = statusPath;

    // The stream delivers batches of up to kPdalFallbackTablePoints, and false means it could not
    // stream at all.
    const bool streamed = streamE57FileInBatches(
        inputPath,
        [&s](const double* x, const double* y, const double* z, std::size_t n) {
            pdalFallbackPointCallback(s, x, y, z, n);
        },
        kPdalFallbackTablePoints);
    if (!streamed) fail("PDAL readers.e57 is not available for streaming fallback export.");

    // Writes whatever remains of the last part.
    flushPdalStreamPart(s, true);
    if (s.nonFinite != 0)
        std::cout << "[E57 PDAL STREAM] skipped_nonfinite_xyz=" << s.nonFinite << "\n";
    // The output is published only when at least one part holds points.
    if (s.kept != 0 && s.writtenBlocks != 0) {
        std::cout << "[E57 PDAL STREAM] completed | read=" << s.read << " | kept=" << s.kept
                  << " | partsWritten=" << s.writtenBlocks << "\n";
        writer->Close();
        output.publish();
        return true;
    }
    // Zero kept points: the close is tried, its failure ignored, and fail leads to the temporary
    // file's removal.
    try {
        writer->Close();  // the file is removed, so its close cannot matter
    } catch (const std::exception&) {
    }
    fail(zeroPointsText("PDAL streaming fallback produced zero output points",
                        {.nonFinitePoints = s.nonFinite},
                        ". Check tile indices / coarse tile size / selection mode."));
}

bool runFallback(const std::string& inputPath, const std::string& outputPath,
                 const TileSet& selectedTiles, const std::vector<SelectedHeightRange>& heightRanges,
                 double tileSize, const fs::path* statusPath, std::uint64_t* nonFinitePoints,
                 OldOutput old, const OutputWords& words) {
    // An input that cannot be read leaves no earlier export's file either.
    removeOldRegularOutputs(inputPath, {outputPath}, words.prefix, old);
    PdalFallbackState s;
    {
        // The reader lives in this block, so the input is closed before the output begins.
        requireRegularE57Input(inputPath);
        e57::Reader reader(inputPath, e57::ReaderOptions{});
        reader.GetE57Root(s.root);
        s.total = countE57Points(reader);
        reader.Close();
    }

    // The stage reads the input after the output is begun.
    PendingOutput output(inputPath, outputPath, words, {}, old);
    // An exception in writeFallback discards the temporary file and is reworded through
    // e57OutputFailureText.
    const bool written = runForE57Output(output, [&] {
        return writeFallback(output, s, inputPath, outputPath, selectedTiles, heightRanges,
                             tileSize, statusPath, words);
    });
    // nonFinitePoints is filled only when the export succeeded.
    if (written && nonFinitePoints) *nonFinitePoints = s.nonFinite;
    return written;
}

}  // namespace

std::string pdalFallbackProgressSentence(std::uint64_t read, std::uint64_t total,
                                         std::uint64_t kept, std::uint64_t parts) {
    double percent = 0.0;
    if (total != 0) {
        // 3,000,000 read of 8,000,000 gives 37.5; with no total the percentage stays 0.0.
        percent = static_cast<double>(read) * 100.0 / static_cast<double>(total);
        // The cap keeps the report below 100 until the export ends.
        if (percent > 99.9) percent = 99.9;
        if (percent < 0.0) percent = 0.0;
    }
    char digits[64];
    // One decimal in fixed notation; 64 characters hold any such value.
    const auto end =
        std::to_chars(digits, digits + sizeof digits, percent, std::chars_format::fixed, 1).ptr;
    return "Exporting " + std::string(digits, end) + "% | read=" + std::to_string(read / kMillion) +
           "M / " + std::to_string(total / kMillion) +
           "M | kept=" + std::to_string(kept / kMillion) + "M | parts=" + std::to_string(parts) +
           " | method=PDAL XYZ fallback";
}

// method is not touched here; the caller sets it.
bool exportE57PdalXyzFallback(const std::string& inputPath, const std::string& outputPath,
                              const TileSet& selectedTiles,
                              const std::vector<SelectedHeightRange>& heightRanges, double tileSize,
                              std::string* error, std::string* /*method*/,
                              const std::filesystem::path* statusPath,
                              std::uint64_t* nonFinitePoints, OldOutput old,
                              const OutputWords& words) {
    try {
        return runFallback(inputPath, outputPath, selectedTiles, heightRanges, tileSize, statusPath,
                           nonFinitePoints, old, words);
    } catch (const std::exception& e) {
        // Any standard exception becomes the error text, stored only when error is given.
        if (error) *error = exceptionText(e);
        return false;
    }
}
