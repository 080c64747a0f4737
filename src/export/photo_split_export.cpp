/*
 * Writes one photo-preserving E57 file per saved selection from a single pass over the source.
 * Outputs are set up in order, verticals first and then tops. Earlier split files are removed once
 * this run holds a lock on every output, and a geometry writer is then opened on each output's
 * working file. Each source scan's points are transformed by the scan's pose and tested against
 * every output's selection in world coordinates. Kept points are stored in the scan's own
 * coordinates in a per-output ScanAccumulator, and after the scan each non-empty accumulator
 * becomes one scan of that output under the source's guid. All writers are closed before the photo
 * merge, which builds each output from the input, its geometry file and its guid pairs and then
 * publishes it.
 */
#include "export/photo_split_export.h"

#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <E57SimpleReader.h>

#include "export/e57_output_writer.h"
#include "export/e57_route_support.h"
#include "export/export_result.h"
#include "export/finite_xyz.h"
#include "export/output_naming.h"
#include "export/pending_output.h"
#include "export/photo_merge.h"
#include "export/split_export.h"
#include "points/input/e57_input_check.h"
#include "points/input/exception_text.h"
#include "points/selection/selection.h"

namespace {

// Points per read block, and the length of every read buffer, so one read() fills at most this
// many points.
constexpr std::size_t kReadBlock = 262144;
// Checked once per read block against the running count of points read, not after each point.
constexpr std::uint64_t kProgressEvery = 10000000;
// Initial reservation for each present column of an accumulator. A fresh accumulator is made per
// output for every scan, so this reservation is repeated outputs times scans.
constexpr std::size_t kAccumulatorStart = 1024;

// State kept for one output across the whole pass: the selection it keeps, its two working files
// beside finalPath, its open geometry writer, and one guid pair per written scan for the photo
// merge.
struct PhotoSplitOutput {
    std::string label;
    std::string finalPath;
    std::string geometryTempPath;
    std::string withPhotosTempPath;
    TileSet tiles;
    std::vector<SelectedHeightRange> heightRanges;
    E57WriterPtr writer;
    std::vector<ScanGuidPair> scanGuids;
    // keptPoints counts points accepted over all scans. scansWritten can be lower than the
    // source's scan count, since a scan of which this output kept nothing writes no scan.
    std::uint64_t keptPoints = 0;
    std::uint64_t scansWritten = 0;
};

// The kept points of the current source scan for one output, in the scan's own coordinates.
struct ScanAccumulator {
    // Colour and intensity columns stay empty when the source scan lacks the field. Intensity can
    // end up shorter than x, because non-finite intensity values are not stored.
    std::vector<double> x, y, z, intensity;
    std::vector<std::uint16_t> red, green, blue;
    double bounds[6];  // xMin, xMax, yMin, yMax, zMin, zMax

    explicit ScanAccumulator(const e57::PointStandardizedFieldsAvailable& f) {
        constexpr double kMax = std::numeric_limits<double>::max();
        // Minima start at the largest double and maxima at its negative, so the first kept point
        // sets both ends of each axis.
        for (int i = 0; i < 6; i += 2) bounds[i] = kMax, bounds[i + 1] = -kMax;
        for (std::vector<double>* v : {&x, &y, &z}) v->reserve(kAccumulatorStart);
        if (f.colorRedField) red.reserve(kAccumulatorStart);
        if (f.colorGreenField) green.reserve(kAccumulatorStart);
        if (f.colorBlueField) blue.reserve(kAccumulatorStart);
        if (f.intensityField) intensity.reserve(kAccumulatorStart);
    }
};

// Deletes both working files of an output; used after its publish and on failure.
void removeTemporaries(const PhotoSplitOutput& out) {
    removeFileQuietly(out.geometryTempPath);
    removeFileQuietly(out.withPhotosTempPath);
}

// Carries what the three write attempts share; all members refer to locals of writeOutputScan(),
// which outlive the attempts.
struct PhotoSplitScanWrite {
    const e57::Data3D& prepared;
    ScanAccumulator& points;
    bool intensityUsable;
    PhotoSplitOutput& output;
};

// One attempt of the write ladder on a copy of the prepared header.
bool writePhotoSplitScan(PhotoSplitScanWrite& ctx, bool wantColour, bool wantIntensity) {
    // Each attempt starts again from the prepared fields, so a field turned off on one rung does
    // not leak into the next. Colour needs to be both wanted and present; intensity needs to be
    // both wanted and usable.
    e57::Data3D header = ctx.prepared;
    e57::PointStandardizedFieldsAvailable& f = header.pointFields;
    f.colorRedField = wantColour && ctx.prepared.pointFields.colorRedField;
    f.colorGreenField = wantColour && ctx.prepared.pointFields.colorGreenField;
    f.colorBlueField = wantColour && ctx.prepared.pointFields.colorBlueField;
    f.intensityField = wantIntensity && ctx.intensityUsable;
    ScanAccumulator& p = ctx.points;
    const e57::Data3DPointsDouble buffers =
        bindPointColumns(f, p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity);
    // Refused before any write when the library would not take these fields with these buffers, so
    // the caller moves on to the next rung.
    if (!libraryTakesFields(header, buffers)) return false;
    try {
        ctx.output.writer->WriteData3DData(header, buffers);
        return true;
    } catch (...) {
        return false;
    }
}

// Writes one output's kept points of source scan s as one scan under the source's header and
// guid; throws when not even the coordinates alone can be written.
void writeOutputScan(PhotoSplitOutput& out, ScanAccumulator& acc, const e57::Data3D& source,
                     std::int64_t s) {
    // Only called with a non-empty accumulator. The header keeps the source's pose and other
    // metadata, so the stored scan-local coordinates keep their meaning; only the count, bounds,
    // grouping and fields are rewritten.
    const std::size_t n = acc.x.size();
    e57::Data3D header = source;
    header.pointCount = n;
    setCartesianBounds(header.cartesianBounds, acc.bounds);
    header.guid = source.guid;
    // Cleared rather than copied, since they describe the source's point layout and not the kept
    // subset's.
    header.indexBounds = e57::IndexBounds{};
    header.pointGroupingSchemes = e57::PointGroupingSchemes{};
    const e57::PointStandardizedFieldsAvailable& src = source.pointFields;
    e57::PointStandardizedFieldsAvailable& f = header.pointFields;
    // Start from default fields and turn on only what the kept columns can fill.
    f = e57::PointStandardizedFieldsAvailable{};
    // The default node type is a 32-bit float, which would round survey coordinates to
    // centimetres or worse; the buffers are doubles and are stored as such.
    f.pointRangeNodeType = e57::NumericalNodeType::Double;
    // Intensity that was not a 32-bit float to begin with would be rounded by the default.
    if (src.intensityNodeType != e57::NumericalNodeType::Float)
        f.intensityNodeType = e57::NumericalNodeType::Double;
    f.cartesianXField = f.cartesianYField = f.cartesianZField = true;
    // A colour channel is written only when it holds one value per kept point.
    f.colorRedField = src.colorRedField && acc.red.size() == n;
    f.colorGreenField = src.colorGreenField && acc.green.size() == n;
    f.colorBlueField = src.colorBlueField && acc.blue.size() == n;
    // Intensity is dropped for the whole scan if any kept point had a non-finite intensity. For
    // example, 1000 kept points with 3 NaN intensities leave 997 values, and 997 is not 1000.
    const bool intensityUsable = src.intensityField && acc.intensity.size() == n;

    PhotoSplitScanWrite ctx{header, acc, intensityUsable, out};
    // The write ladder tries colour and intensity first, then colour alone, then coordinates
    // alone; the first rung that succeeds ends it.
    if (!writePhotoSplitScan(ctx, true, true) && !writePhotoSplitScan(ctx, true, false) &&
        !writePhotoSplitScan(ctx, false, false))
        throwE57OutputFailure(
            std::runtime_error(
                "Photo multi split WriteData3DData failed | output=" + out.finalPath +
                " | scanIndex=" + std::to_string(s) + " | points=" + std::to_string(n)),
            writeFailureReasonAt(out.geometryTempPath), {kSplitOutputWords.prefix, out.finalPath});
    // The pair handed to the photo merge names the same source guid twice, since the written scan
    // reuses the source's guid.
    out.scanGuids.push_back({source.guid, source.guid});
    ++out.scansWritten;
}

}  // namespace

// Returns true only after every output has been merged and published. On a failure it returns
// false with the text in error and result, having removed the working files of the outputs it
// locked.
bool exportPhotoMultiSplit(const std::string& inputPath, const std::string& outputPath,
                           const std::vector<SelectedHeightRange>& verticalSelections,
                           const std::vector<SavedTileSelection>& topSelections, double tileSize,
                           std::uint64_t inputTotalPoints, ExportResult* result,
                           std::string* error) {
    std::vector<PhotoSplitOutput> outputs;
    // Outside the try: a failure removes working files while their locks are still held, and
    // only those of outputs whose locks this export holds.
    std::optional<WorkingFileLock> outputLock;
    // One lock per output on its geometry working file, taken in output order. If a lock's
    // constructor throws at output k, k locks remain, and the failure path uses that count.
    std::vector<WorkingFileLock> locks;
    // One PendingOutput per output, in the same order as outputs. The merge writes into its
    // temporary path, and publish() moves that file onto the final name.
    std::vector<PendingOutput> pending;
    try {
        // Every output is numbered, also a single one.
        const std::vector<std::string> finals =
            splitOutputPaths(outputPath, verticalSelections.size(), topSelections.size(), true);
        // Nothing is removed or written before each of the route's files is known not to be
        // the input; a refused split makes nothing.
        removeOldSplitOutputs(inputPath, outputPath, verticalSelections.size(),
                              topSelections.size(), true, true, OldOutput::Replace);
        // Builds an output whose working file names are derived from its final path.
        const auto addOutput = [&](std::string label, std::string path,
                                   const std::vector<TileIndex>& tiles,
                                   std::vector<SelectedHeightRange> ranges) {
            PhotoSplitOutput out;
            out.label = std::move(label);
            out.finalPath = std::move(path);
            out.geometryTempPath = makeGeometryTempPath(out.finalPath);
            out.withPhotosTempPath = makeWithPhotosTempPath(out.finalPath);
            out.tiles.insert(tiles.begin(), tiles.end());
            out.heightRanges = std::move(ranges);
            outputs.push_back(std::move(out));
        };
        const std::size_t verticalCount = verticalSelections.size();
        // Verticals take the first entries of finals and tops the rest, matching the order of
        // splitOutputPaths(). Each vertical output keeps its one height range; top outputs keep
        // tiles only.
        for (std::size_t i = 0; i < verticalCount; ++i)
            addOutput("vertical #" + std::to_string(i + 1), finals[i], verticalSelections[i].tiles,
                      {verticalSelections[i]});
        for (std::size_t j = 0; j < topSelections.size(); ++j)
            addOutput("top #" + std::to_string(j + 1), finals[verticalCount + j],
                      topSelections[j].tiles, {});
        // The folder must exist before the lock below, since lockSplitOutput() takes no lock in a
        // missing folder.
        if (!outputs.empty()) createOutputFolder(outputPath, kSplitOutputWords);
        // Also for a split refused for having no selection: it removes earlier files below.
        const bool sweep =
            lockSplitOutput(outputLock, inputPath, outputPath, finals.front(), !outputs.empty());
        // A lock constructor that throws leaves locks shorter than outputs; the failure path
        // removes working files only for the locked prefix.
        locks.reserve(outputs.size());
        for (const PhotoSplitOutput& out : outputs)
            locks.emplace_back(out.geometryTempPath, kSplitOutputWords.prefix, out.finalPath);
        // Only once this run holds the locks: another split still writing keeps the files it
        // finished, and this one refuses above. Then no file of an earlier split stays,
        // whatever fails next.
        if (sweep)
            removeOldSplitOutputs(inputPath, outputPath, verticalSelections.size(),
                                  topSelections.size(), true, true);
        if (outputs.empty())
            throw std::runtime_error(
                "Photo split export requires at least one saved vertical or top selection.");
        if (result) {
            *result = ExportResult{};
            result->inputPoints = inputTotalPoints;
            result->outputPath = outputPath;
        }
        pending.reserve(outputs.size());
        for (const PhotoSplitOutput& out : outputs) {
            // A folder at an output's with-photos working path refuses the export; a file there is
            // deleted.
            refuseFolderAtWorkingFile(out.withPhotosTempPath, kSplitOutputWords.prefix);
            removeFileQuietly(out.withPhotosTempPath);
            // The old files went above; one there now is another run's finished file.
            pending.emplace_back(inputPath, out.finalPath, kSplitOutputWords, std::string(),
                                 OldOutput::Replace);
        }

        // The input is checked and opened only once every output is locked and pending. Each
        // writer is opened with options derived from the input's root.
        requireRegularE57Input(inputPath);
        e57::Reader reader(inputPath, e57::ReaderOptions{});
        e57::E57Root root;
        reader.GetE57Root(root);
        const e57::WriterOptions options = writerOptionsFrom(root);
        for (PhotoSplitOutput& out : outputs) {
            out.writer = openE57Writer(out.geometryTempPath, options,
                                       {kSplitOutputWords.prefix, out.finalPath});
            std::cout << "[PHOTO MULTI SPLIT] temp geometry prepared"
                      << " | " << out.label << " | tiles=" << out.tiles.size()
                      << " | heightRanges=" << out.heightRanges.size()
                      << " | temp=" << out.geometryTempPath << " | final=" << out.finalPath << "\n";
        }

        const std::int64_t scanCount = reader.GetData3DCount();
        if (scanCount <= 0) throw std::runtime_error("Input E57 contains no Data3D scans.");
        std::cout << "[PHOTO MULTI SPLIT] native libE57 geometry pass started"
                  << " | scans=" << scanCount << " | outputs=" << outputs.size() << "\n";

        // One selection test per output, in output order, so tests[o], scanPoints[o] and
        // outputs[o] always belong together.
        std::vector<ZDecidesSelectionTest> tests;
        tests.reserve(outputs.size());
        for (const PhotoSplitOutput& out : outputs)
            tests.emplace_back(out.tiles, out.heightRanges, tileSize);

        // Read buffers are reused for every scan. The optional columns are sized on the first scan
        // that has them and keep that size afterwards.
        std::vector<double> x(kReadBlock), y(kReadBlock), z(kReadBlock), intensity;
        std::vector<std::uint16_t> red, green, blue;
        std::uint64_t pointsRead = 0;
        std::uint64_t nonFinite = 0;
        for (std::int64_t s = 0; s < scanCount; ++s) {
            e57::Data3D header;
            if (!reader.ReadData3D(s, header))
                throw std::runtime_error("ReadData3D() failed during photo multi split.");
            if (header.pointCount == 0) continue;
            const e57::PointStandardizedFieldsAvailable& f = header.pointFields;
            if (!f.cartesianXField || !f.cartesianYField || !f.cartesianZField) {
                std::cout << "[PHOTO MULTI SPLIT] scan skipped: non-cartesian"
                          << " | scanIndex=" << s << " | points=" << header.pointCount << "\n";
                continue;
            }
            e57::Data3DPointsDouble buffers;
            buffers.cartesianX = x.data();
            buffers.cartesianY = y.data();
            buffers.cartesianZ = z.data();
            // Returns a typed null pointer for a field the scan lacks, so the reader fills only
            // the columns that exist; otherwise it sizes the column to one block.
            const auto bind = [](bool on, auto& v) {
                if (!on) return static_cast<decltype(v.data())>(nullptr);
                v.resize(kReadBlock);
                return v.data();
            };
            buffers.intensity = bind(f.intensityField, intensity);
            buffers.colorRed = bind(f.colorRedField, red);
            buffers.colorGreen = bind(f.colorGreenField, green);
            buffers.colorBlue = bind(f.colorBlueField, blue);

            // Fresh accumulators per scan, so points from source scans with different poses are
            // never mixed in one written scan.
            std::vector<ScanAccumulator> scanPoints;
            scanPoints.reserve(outputs.size());
            for (std::size_t o = 0; o < outputs.size(); ++o) scanPoints.emplace_back(f);
            const ScanPoseMatrix pose(header.pose);

            e57::CompressedVectorReader points =
                reader.SetUpData3DPointsData(s, kReadBlock, buffers);
            // read() returns how many points of the block it filled, and 0 once the scan is
            // exhausted.
            while (const unsigned n = points.read()) {
                for (unsigned i = 0; i < n; ++i) {
                    ++pointsRead;
                    const double px = x[i], py = y[i], pz = z[i];
                    double wx, wy, wz;
                    // Selection is tested on world coordinates, while the accumulator stores the
                    // unposed px, py, pz, because the written scan keeps the source's pose.
                    pose.apply(px, py, pz, wx, wy, wz);
                    // A non-finite point is counted once, whatever the number of outputs, and
                    // reaches none of them.
                    if (!finite3(wx, wy, wz)) {
                        ++nonFinite;
                        continue;
                    }
                    // Overlapping selections can keep the same point in several outputs, so the
                    // sum of keptPoints can exceed pointsRead.
                    for (std::size_t o = 0; o < outputs.size(); ++o) {
                        if (!tests[o].accepts(wx, wy, wz)) continue;
                        ScanAccumulator& acc = scanPoints[o];
                        acc.x.push_back(px);
                        acc.y.push_back(py);
                        acc.z.push_back(pz);
                        if (f.colorRedField) acc.red.push_back(red[i]);
                        if (f.colorGreenField) acc.green.push_back(green[i]);
                        if (f.colorBlueField) acc.blue.push_back(blue[i]);
                        if (f.intensityField && std::isfinite(intensity[i]))
                            acc.intensity.push_back(intensity[i]);
                        if (px < acc.bounds[0]) acc.bounds[0] = px;
                        if (px > acc.bounds[1]) acc.bounds[1] = px;
                        if (py < acc.bounds[2]) acc.bounds[2] = py;
                        if (py > acc.bounds[3]) acc.bounds[3] = py;
                        if (pz < acc.bounds[4]) acc.bounds[4] = pz;
                        if (pz > acc.bounds[5]) acc.bounds[5] = pz;
                        ++outputs[o].keptPoints;
                    }
                }
                if (pointsRead % kProgressEvery == 0) {
                    std::uint64_t kept = 0;
                    for (const PhotoSplitOutput& out : outputs) kept += out.keptPoints;
                    std::cout << "[PHOTO MULTI SPLIT] read=" << pointsRead
                              << " | keptAcrossOutputs=" << kept << "\n";
                }
            }
            points.close();
            // Only outputs that kept a point of this scan write a scan for it.
            for (std::size_t o = 0; o < outputs.size(); ++o)
                if (!scanPoints[o].x.empty()) writeOutputScan(outputs[o], scanPoints[o], header, s);
        }

        // Every geometry writer is closed before any merge, since the merge takes each geometry
        // file's path as its input.
        reader.Close();
        for (PhotoSplitOutput& out : outputs)
            closeE57Writer(*out.writer, out.geometryTempPath,
                           {kSplitOutputWords.prefix, out.finalPath});

        double totalMB = 0.0;
        std::uint64_t keptAcross = 0;
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            PhotoSplitOutput& out = outputs[o];
            // An output that kept nothing fails the whole export, even when earlier outputs in
            // this loop are already published.
            if (out.keptPoints == 0 || out.scansWritten == 0)
                throw std::runtime_error(
                    zeroPointsText("Photo multi split produced zero points for " + out.label,
                                   {.nonFinitePoints = nonFinite}, ""));
            std::string message, refusal;
            if (!mergePhotosIntoFinalE57(inputPath, out.geometryTempPath,
                                         pending[o].temporaryPath(), out.scanGuids, &message,
                                         &refusal))
                throwE57OutputFailure(
                    std::runtime_error("Photo multi split final photo merge failed | " + out.label +
                                       " | reason=" + message),
                    refusal, {kSplitOutputWords.prefix, out.finalPath});
            // Published before the next output is merged, so each final file appears as soon as
            // its own merge succeeds.
            pending[o].publish();
            removeTemporaries(out);
            totalMB += fileSizeMB(out.finalPath);
            std::cout << "[PHOTO MULTI SPLIT] completed"
                      << " | " << out.label << " | kept=" << out.keptPoints
                      << " | scansWritten=" << out.scansWritten << " | output=" << out.finalPath
                      << "\n";
            keptAcross += out.keptPoints;
        }
        if (result) {
            result->success = true;
            result->outputPath = outputPath;
            result->writtenPoints = keptAcross;
            result->nonFinitePoints = nonFinite;
            result->outputSizeMB = totalMB;
        }
        if (nonFinite != 0)
            std::cout << "[PHOTO MULTI SPLIT] skipped_nonfinite_xyz=" << nonFinite << "\n";
        std::cout << "[PHOTO MULTI SPLIT] completed"
                  << " | read=" << pointsRead << " | outputs=" << outputs.size()
                  << " | keptAcrossOutputs=" << keptAcross << "\n";
        return true;
    } catch (const std::exception& e) {
        // Outputs merged before the failure keep their final files; no temporary file stays.
        const std::string reason = writeFailureReason(pending);
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            // Each writer is released before its working files are removed.
            outputs[o].writer.reset();
            if (o < locks.size()) removeTemporaries(outputs[o]);
        }
        pending.clear();
        const std::string text = withSystemReason(exceptionText(e), reason);
        if (result) {
            result->success = false;
            result->errorMessage = text;
        }
        if (error) *error = text;
        return false;
    }
}
