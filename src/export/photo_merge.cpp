/*
 * Builds a final E57 by first copying every non-empty scan of a temporary geometry file into a new
 * writer, then copying the input file's Image2D blocks one scan pair at a time, each re-associated
 * with its output scan guid. mergePhotosIntoFinalE57 drives the process. copyTempGeometryData3D
 * reads each scan in fixed-size blocks into reused CopyColumns, tracks the coordinate bounds, and
 * writes the scan whole; if that write is refused, it retries with fewer fields. copyScanImage2D
 * then runs once per ScanGuidPair, and all pairs share one flag vector so an unreadable image is
 * counted only once. A single failed image is skipped and counted, while any other failure removes
 * the target and reports why.
 */
#include "export/photo_merge.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/e57_output_writer.h"
#include "export/e57_route_support.h"
#include "export/pending_output.h"
#include "points/input/e57_input_check.h"
#include "points/input/exception_text.h"

namespace {

// Number of points per reader block. Every bound block column is grown to this length, so one read
// returns at most this many points.
constexpr std::size_t kCopyBlock = 262144;

// One geometry scan held whole for its write into the target.
struct FinalGeometryScanContext {
    // prepared is the output header with its count and bounds already set; geometry is the source
    // header, whose field flags limit which columns may be written.
    const e57::Data3D& prepared;
    const e57::Data3D& geometry;
    // Whole-scan columns held by reference, taken from the caller's CopyColumns, so they must
    // outlive the write.
    std::vector<double>& x;
    std::vector<double>& y;
    std::vector<double>& z;
    std::vector<std::uint16_t>& red;
    std::vector<std::uint16_t>& green;
    std::vector<std::uint16_t>& blue;
    std::vector<double>& intensity;
    e57::Writer& writer;
};

// Intensity is written only if the source declares it and there is exactly one value per point.
// For example, 1000 x values with 0 intensity values gives false.
bool intensityUsable(const FinalGeometryScanContext& ctx) {
    return ctx.geometry.pointFields.intensityField && ctx.intensity.size() == ctx.x.size();
}

// Writes one scan with the requested field set and returns false instead of throwing, so the
// caller can retry with a narrower set. It works on a copy of prepared, so each attempt starts
// from the same header.
bool writeFinalGeometryScan(FinalGeometryScanContext& ctx, bool rgb, bool intensity) {
    try {
        e57::Data3D header = ctx.prepared;
        e57::PointStandardizedFieldsAvailable& f = header.pointFields;
        const e57::PointStandardizedFieldsAvailable& g = ctx.geometry.pointFields;
        f.cartesianXField = f.cartesianYField = f.cartesianZField = true;
        // A colour channel is written only if the attempt allows colour and the source has that
        // channel.
        f.colorRedField = rgb && g.colorRedField;
        f.colorGreenField = rgb && g.colorGreenField;
        f.colorBlueField = rgb && g.colorBlueField;
        f.intensityField = intensity && intensityUsable(ctx);
        // Timestamps, row and column indices are never carried over. The index bounds and grouping
        // schemes below are reset to match.
        f.timeStampField = f.rowIndexField = f.columnIndexField = false;
        header.indexBounds = e57::IndexBounds{};
        header.pointGroupingSchemes = e57::PointGroupingSchemes{};

        // The buffer set follows the flags chosen in f, pointing at the whole-scan columns.
        const e57::Data3DPointsDouble buffers =
            bindPointColumns(f, ctx.x, ctx.y, ctx.z, ctx.red, ctx.green, ctx.blue, ctx.intensity);
        // A rejected field set counts as a failed attempt, just like a thrown write.
        if (!libraryTakesFields(header, buffers)) return false;
        ctx.writer.WriteData3DData(header, buffers);
        return true;
    } catch (...) {
        return false;
    }
}

// Appends the first n entries of block. n must not exceed block.size(), which holds while n comes
// from a read into kCopyBlock-sized buffers.
template <class T>
void appendBlock(std::vector<T>& to, const std::vector<T>& block, std::size_t n) {
    to.insert(to.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
}

// x, y, z, colour and intensity of a geometry scan: one block of the reader, or a whole scan.
// Cleared between scans but not freed, so the copy needs the largest scan's worth of memory
// without faulting every page in again for every scan.
struct CopyColumns {
    std::vector<double> x, y, z, intensity;
    std::vector<std::uint16_t> red, green, blue;

    void clear() {
        for (auto* v : {&x, &y, &z, &intensity}) v->clear();
        for (auto* v : {&red, &green, &blue}) v->clear();
    }
};

// Reads scan t in kCopyBlock-point blocks into block and appends each block to scan, tracking
// per-axis min and max as it goes. It then writes the whole scan, trying up to three field sets,
// and throws if all of them fail.
void copyOneGeometryScan(e57::Reader& reader, e57::Writer& writer, std::int64_t t,
                         const e57::Data3D& geometry, CopyColumns& block, CopyColumns& scan) {
    const e57::PointStandardizedFieldsAvailable& g = geometry.pointFields;
    // Grows a column to kCopyBlock only once, because capacity survives between scans. A disabled
    // field gets a null pointer and stays unbound.
    auto bind = [](bool on, auto& v) {
        if (on && v.size() < kCopyBlock) v.resize(kCopyBlock);
        return on ? v.data() : nullptr;
    };
    e57::Data3DPointsDouble buffers;
    buffers.cartesianX = bind(true, block.x);
    buffers.cartesianY = bind(true, block.y);
    buffers.cartesianZ = bind(true, block.z);
    buffers.colorRed = bind(g.colorRedField, block.red);
    buffers.colorGreen = bind(g.colorGreenField, block.green);
    buffers.colorBlue = bind(g.colorBlueField, block.blue);
    buffers.intensity = bind(g.intensityField, block.intensity);

    // The header count is used only to reserve space; the written count is whatever was actually
    // read.
    const std::size_t count = geometry.pointCount;
    // Clearing keeps the capacity from the previous scan, so a smaller scan reuses the memory
    // already allocated.
    scan.clear();
    std::vector<double>&x = scan.x, &y = scan.y, &z = scan.z, &intensity = scan.intensity;
    std::vector<std::uint16_t>&red = scan.red, &green = scan.green, &blue = scan.blue;
    x.reserve(count);
    y.reserve(count);
    z.reserve(count);
    if (g.colorRedField) red.reserve(count);
    if (g.colorGreenField) green.reserve(count);
    if (g.colorBlueField) blue.reserve(count);
    if (g.intensityField) intensity.reserve(count);

    constexpr double kMax = std::numeric_limits<double>::max();
    // The layout is xmin, xmax, ymin, ymax, zmin, zmax, starting inverted so the first point
    // replaces both ends. For example, x values 3 and -1 give lo = -1 and hi = 3. If no points are
    // read, the bounds stay at ±max.
    double bounds[6] = {kMax, -kMax, kMax, -kMax, kMax, -kMax};
    e57::CompressedVectorReader points = reader.SetUpData3DPointsData(t, kCopyBlock, buffers);
    // read() fills the bound block columns and returns the number of points it filled; 0 ends the
    // loop.
    for (std::size_t n = points.read(); n > 0; n = points.read()) {
        appendBlock(x, block.x, n);
        appendBlock(y, block.y, n);
        appendBlock(z, block.z, n);
        if (g.colorRedField) appendBlock(red, block.red, n);
        if (g.colorGreenField) appendBlock(green, block.green, n);
        if (g.colorBlueField) appendBlock(blue, block.blue, n);
        if (g.intensityField) appendBlock(intensity, block.intensity, n);
        // Bounds are taken from the block, not the scan, and only its first n entries hold this
        // read's points.
        const double* axes[3] = {block.x.data(), block.y.data(), block.z.data()};
        for (int a = 0; a < 3; ++a) {
            double lo = bounds[2 * a], hi = bounds[2 * a + 1];
            for (std::size_t i = 0; i < n; ++i) {
                const double v = axes[a][i];
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
            bounds[2 * a] = lo;
            bounds[2 * a + 1] = hi;
        }
    }
    // The reader for this scan is closed before the scan is written.
    points.close();

    e57::Data3D prepared = geometry;
    // The count is set from the points actually read, so it matches the columns handed to the
    // writer.
    prepared.pointCount = x.size();
    setCartesianBounds(prepared.cartesianBounds, bounds);
    // The fields are reset to their defaults and then rebuilt, so no source flag carries over by
    // accident.
    prepared.pointFields = e57::PointStandardizedFieldsAvailable{};
    // The default node type is a 32-bit float, which would round survey coordinates.
    prepared.pointFields.pointRangeNodeType = e57::NumericalNodeType::Double;
    // A 64-bit intensity of the geometry file stays 64-bit; the default node is 32-bit.
    if (g.intensityNodeType != e57::NumericalNodeType::Float)
        prepared.pointFields.intensityNodeType = e57::NumericalNodeType::Double;
    prepared.pointFields.cartesianXField = prepared.pointFields.cartesianYField =
        prepared.pointFields.cartesianZField = true;
    // Colour is declared per channel exactly as the source had it. writeFinalGeometryScan may
    // switch it off for a retry.
    prepared.pointFields.colorRedField = g.colorRedField;
    prepared.pointFields.colorGreenField = g.colorGreenField;
    prepared.pointFields.colorBlueField = g.colorBlueField;
    prepared.indexBounds = e57::IndexBounds{};
    prepared.pointGroupingSchemes = e57::PointGroupingSchemes{};

    FinalGeometryScanContext ctx{prepared, geometry, x, y, z, red, green, blue, intensity, writer};
    prepared.pointFields.intensityField = intensityUsable(ctx);
    // Attempts are ordered full set, then no intensity, then xyz only; the first success returns.
    // For example, if usable intensity is refused, the second attempt writes xyz plus colour.
    if (writeFinalGeometryScan(ctx, true, true) || writeFinalGeometryScan(ctx, true, false) ||
        writeFinalGeometryScan(ctx, false, false))
        return;
    // In the failure text, rgb is 1 only if all three channels exist.
    const bool rgb = g.colorRedField && g.colorGreenField && g.colorBlueField;
    throw std::runtime_error(
        "Temp->final WriteData3DData failed | scanIndex=" + std::to_string(t) +
        " | guid=" + geometry.guid + " | pointCount=" + std::to_string(x.size()) +
        " | rgb=" + (rgb ? "1" : "0") + " | intensity=" + (intensityUsable(ctx) ? "1" : "0") +
        " | time=0 | row=0 | col=0");
}

}  // namespace

// Copies every scan of the geometry file into writer and returns false with the text in error on
// any failure. error is left untouched on success.
bool copyTempGeometryData3D(const std::string& geometryPath, e57::Writer& writer,
                            std::string* error) {
    try {
        e57::Reader reader(geometryPath, e57::ReaderOptions{});
        const std::int64_t scanCount = reader.GetData3DCount();
        // A geometry file with no scans is treated as a failure, not an empty copy.
        if (scanCount < 1)
            throw std::runtime_error("Temporary geometry E57 contains no Data3D scans.");
        // One pair of column sets is shared by all scans, so memory peaks at the largest scan
        // rather than the sum of all scans.
        CopyColumns block, scan;
        for (std::int64_t t = 0; t < scanCount; ++t) {
            e57::Data3D geometry;
            if (!reader.ReadData3D(t, geometry))
                throw std::runtime_error("ReadData3D() failed while copying temp geometry.");
            // Empty scans are skipped, so the target can hold fewer scans than the geometry file.
            if (geometry.pointCount == 0) continue;
            copyOneGeometryScan(reader, writer, t, geometry, block, scan);
        }
        reader.Close();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = exceptionText(e);
        return false;
    }
}

// Copies every image of the source that is associated with srcGuid, re-pointing it at dstGuid.
// Per-image failures are skipped and counted, and false is returned only when something outside
// the per-image step fails.
bool copyScanImage2D(const e57::Reader& reader, e57::Writer& writer, const std::string& srcGuid,
                     const std::string& dstGuid, std::string* warning, std::uint64_t* matched,
                     std::uint64_t* copied, std::uint64_t* skipped, std::vector<bool>* unreadable) {
    try {
        const std::int64_t imageCount = reader.GetImage2DCount();
        // The flags are grown but never shrunk, so marks left by earlier pairs stay in place.
        if (unreadable && unreadable->size() < static_cast<std::size_t>(imageCount))
            unreadable->resize(static_cast<std::size_t>(imageCount));
        // The counters are zeroed first, so an early failure leaves them at 0 instead of stale
        // values.
        for (std::uint64_t* counter : {matched, copied, skipped})
            if (counter) *counter = 0;
        std::uint64_t nMatched = 0, nCopied = 0, nSkipped = 0;
        std::string firstSkip;
        const std::string pairText = " | srcGuid=" + srcGuid + " | dstGuid=" + dstGuid;
        std::cout << "[PHOTO MERGE] begin scan image copy" << pairText
                  << " | totalImagesInSource=" << imageCount << "\n";

        for (std::int64_t i = 0; i < imageCount; ++i) {
            const std::string index = std::to_string(i);
            // Tells apart a failure before the header was read, where the image's pair is unknown,
            // from a failure of a matched image.
            bool headerRead = false;
            try {
                e57::Image2D image;
                if (!reader.ReadImage2D(i, image))
                    throw std::runtime_error("ReadImage2D() returned false | imageIndex=" + index);
                headerRead = true;
                // Images belonging to other scans are passed over without being counted.
                if (image.associatedData3DGuid != srcGuid) continue;
                ++nMatched;
                std::cout << "[PHOTO MERGE] matched Image2D | imageIndex=" << i << pairText << "\n";
                e57::Image2DProjection projection = e57::ProjectionNone;
                e57::Image2DType imageType = e57::ImageNone, maskType = e57::ImageNone,
                                 visualType = e57::ImageNone;
                std::int64_t width = 0, height = 0, size = 0;
                if (!reader.GetImage2DSizes(i, projection, imageType, width, height, size, maskType,
                                            visualType))
                    throw std::runtime_error("GetImage2DSizes() failed | imageIndex=" + index +
                                             pairText);
                const auto number = [](int v) {
                    return std::to_string(v) + " (" + std::to_string(v) + ")";
                };
                std::cout << "[PHOTO MERGE] image metadata | imageIndex=" << i
                          << " | proj=" << number(projection)
                          << " | imageType=" << number(imageType)
                          << " | maskType=" << number(maskType)
                          << " | visualType=" << number(visualType) << " | width=" << width
                          << " | height=" << height << " | size=" << size << "\n";
                // The header is re-associated before writing, so the copied image points at the
                // output scan.
                image.associatedData3DGuid = dstGuid;
                // One call writes one blob. A mask declared beside it would stay unfilled and
                // read back as all zero, which marks every pixel invalid; the copy goes
                // without it instead.
                if (imageType != e57::ImageMaskPNG) {
                    image.visualReferenceRepresentation.imageMaskSize = 0;
                    image.pinholeRepresentation.imageMaskSize = 0;
                    image.sphericalRepresentation.imageMaskSize = 0;
                    image.cylindricalRepresentation.imageMaskSize = 0;
                }
                std::vector<char> blob;
                // An image of size 0 is written with a null pointer and no blob read.
                if (size > 0) {
                    blob.resize(static_cast<std::size_t>(size));
                    const std::int64_t got =
                        reader.ReadImage2DData(i, projection, imageType, blob.data(), 0, size);
                    // A short read counts as a per-image failure, so the image is skipped rather
                    // than written truncated.
                    if (got != size)
                        throw std::runtime_error(
                            "ReadImage2DData() returned incomplete data | imageIndex=" + index +
                            " | got=" + std::to_string(got) +
                            " | expected=" + std::to_string(size));
                }
                writer.WriteImage2DData(image, imageType, projection, 0,
                                        size > 0 ? blob.data() : nullptr, size);
                ++nCopied;
                std::cout << "[PHOTO MERGE] Image2D copied successfully | imageIndex=" << i
                          << pairText << "\n";
            } catch (const std::exception& e) {
                // An unreadable header is counted by the first pair only; later pairs see the flag
                // and continue without counting it. Without the vector, every pair counts it.
                // Failures after the header was read are always counted.
                if (!headerRead && unreadable) {
                    const auto at = static_cast<std::size_t>(i);
                    if ((*unreadable)[at]) continue;  // an earlier pair counted it
                    (*unreadable)[at] = true;
                }
                const std::string reason = exceptionText(e);
                ++nSkipped;
                // Only the first skip is kept in detail for the warning; the others appear only on
                // stderr.
                if (firstSkip.empty())
                    firstSkip =
                        "Skipped Image2D | imageIndex=" + index + pairText + " | reason=" + reason;
                std::cerr << "[PHOTO MERGE] skipping unreadable Image2D | imageIndex=" << i
                          << pairText << " | reason=" << reason << "\n";
            }
        }

        std::cout << "[PHOTO MERGE] scan image copy summary" << pairText
                  << " | matched=" << nMatched << " | copied=" << nCopied
                  << " | skipped=" << nSkipped << "\n";
        if (matched) *matched = nMatched;
        if (copied) *copied = nCopied;
        if (skipped) *skipped = nSkipped;
        if (warning) {
            *warning = "Photo merge summary | matched=" + std::to_string(nMatched) +
                       " | copied=" + std::to_string(nCopied) +
                       " | skipped=" + std::to_string(nSkipped);
            if (!firstSkip.empty()) *warning += " | firstSkip=" + firstSkip;
        }
        // Returns true even when images were skipped; the counts and warning carry that
        // information.
        return true;
    } catch (const std::exception& e) {
        const std::string reason = exceptionText(e);
        std::cerr << "[PHOTO MERGE] Image2D copy failure | srcGuid=" << srcGuid
                  << " | dstGuid=" << dstGuid << " | reason=" << reason << "\n";
        // On failure, warning holds only the reason, not the summary.
        if (warning) *warning = reason;
        return false;
    }
}

// Opens the input for its root and images, creates the target with writer options taken from that
// root, copies the geometry first and then each pair's images, and closes both files.
bool mergePhotosIntoFinalE57(const std::string& inputPath, const std::string& geometryPath,
                             const std::string& targetPath,
                             const std::vector<ScanGuidPair>& scanGuids, std::string* error,
                             std::string* targetRefusal) {
    // Cleared at the start so a success never leaves an earlier refusal in place.
    if (targetRefusal) targetRefusal->clear();
    try {
        requireRegularE57Input(inputPath);
        e57::Reader reader(inputPath, e57::ReaderOptions{});
        e57::E57Root root;
        reader.GetE57Root(root);
        E57WriterPtr writer = openE57Writer(targetPath, writerOptionsFrom(root));

        std::cout << "[PHOTO MERGE] copying Data3D from temp geometry into final E57...\n";
        std::string copyError;
        // A geometry copy failure aborts the merge; the handler below removes the partial target.
        if (!copyTempGeometryData3D(geometryPath, *writer, &copyError)) {
            throw std::runtime_error(
                "Final merge failed during Data3D copy from temporary geometry E57: " +
                (copyError.empty() ? std::string("unknown Data3D copy error") : copyError));
        }
        std::cout << "[PHOTO MERGE] Data3D copy finished. Copying associated Image2D blocks...\n";

        std::uint64_t totalMatched = 0, totalCopied = 0, totalSkipped = 0;
        std::string firstWarning;
        std::vector<bool> unreadable;  // each unreadable image is counted once, not per pair
        for (const ScanGuidPair& pair : scanGuids) {
            std::string warning;
            std::uint64_t matched = 0, copied = 0, skipped = 0;
            // A pair that fails outside the per-image step aborts the whole merge, even if earlier
            // pairs copied images.
            if (!copyScanImage2D(reader, *writer, pair.srcGuid, pair.dstGuid, &warning, &matched,
                                 &copied, &skipped, &unreadable)) {
                throw std::runtime_error(
                    "Final merge failed during Image2D copy | srcGuid=" + pair.srcGuid +
                    " | dstGuid=" + pair.dstGuid + " | reason=" +
                    (warning.empty() ? std::string("unknown Image2D copy error") : warning));
            }
            // Keeps the warning of the first pair that actually skipped an image.
            if (firstWarning.empty() && skipped > 0 && !warning.empty()) firstWarning = warning;
            totalMatched += matched;
            totalCopied += copied;
            totalSkipped += skipped;
        }

        const std::string counts = " | matched=" + std::to_string(totalMatched) +
                                   " | copied=" + std::to_string(totalCopied) +
                                   " | skipped=" + std::to_string(totalSkipped);
        std::cout << "[PHOTO MERGE] final image transfer summary" << counts << "\n";
        std::string summary = "Image transfer summary" + counts;
        if (!firstWarning.empty()) summary += " | firstWarning=" + firstWarning;

        // The writer is closed inside the try block, so a failure while closing also removes the
        // target.
        writer->Close();
        reader.Close();
        // On success, error carries the image transfer summary rather than an error.
        if (error) *error = std::move(summary);
        return true;
    } catch (const std::exception& e) {
        // Asked while the failed target still fills the disk: once removed, the disk takes
        // data again and the reason is lost.
        const std::string reason = writeFailureReasonAt(targetPath);
        // The target is removed only after the reason has been read.
        removeFileQuietly(targetPath);
        if (error) *error = withSystemReason(exceptionText(e), reason);
        // Receives only the system reason, which can be empty, while error holds the combined
        // text.
        if (targetRefusal) *targetRefusal = reason;
        return false;
    }
}
