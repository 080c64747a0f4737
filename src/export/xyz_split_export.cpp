/*
 * Splits an XYZ text cloud in a single pass into several E57 files: one per height-range
 * (vertical) selection and one per tile (top) selection. exportXyzSinglePassSplit builds one
 * MultiSplitOutput per selection, holding its tile set, an exact selection test and a coarse reach
 * box. It opens an E57 writer for each output on a temporary path. readSplitInput then parses each
 * line and hands it to routeMultiSplitPoint, which uses the reach boxes to pick candidate outputs.
 * takePoint buffers the points an output's selection accepts and flushes a full buffer through
 * flushMultiSplitPart as one Data3D block. At the end every output gets a final flush, then a
 * close and a publish. Any exception is rethrown with the system's write-failure reason attached.
 */
#include "export/xyz_split_export.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "export/e57_output_writer.h"
#include "export/e57_route_support.h"
#include "export/output_naming.h"
#include "export/pending_output.h"
#include "export/split_export.h"
#include "export/xyz_split_lines.h"
#include "points/input/cloud_point.h"
#include "points/input/exception_text.h"
#include "points/input/xyz_line_grammar.h"
#include "points/job/export_status.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fs = std::filesystem;

namespace {

// Base for the writer GUID, which is also the stem of each part's GUID together with its part
// number.
constexpr const char* kSourceGuidBase = "xyz-split-export-source";
constexpr std::uint64_t kStreamTableCapacity = 65536;  // printed only

// Throws; the outer try in exportXyzSinglePassSplit catches it and rethrows it with the system
// reason.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// A write or close of out's working file failed: in the route's words where the system says why.
[[noreturn]] void failOutput(const MultiSplitOutput& out, const std::string& message) {
    // writeFailureReasonAt looks at the working (temporary) path, since that is the file actually
    // being written.
    throwE57OutputFailure(std::runtime_error(message), writeFailureReasonAt(out.workingPath),
                          {kSplitOutputWords.prefix, out.path});
}

// A false return and a thrown exception both end in failOutput. The default reason covers a false
// return that carries no exception.
void closeOutput(MultiSplitOutput& out) {
    std::string reason = "the E57 writer could not finish the file";
    bool closed = false;
    try {
        closed = out.writer->Close();
    } catch (const std::exception& e) {
        reason = exceptionText(e);
    }
    if (!closed)
        failOutput(out, "Split export failed while writing output file: " + out.path + " (" +
                            reason + ")");
    // The writer is released only after a successful close.
    out.writer.reset();
}

// kept is summed over all outputs, so a point taken by two outputs counts twice. The status
// message uses whole millions: 2,500,000 read of 10,000,000 shows "2M / 10M" and 25.0%. A zero
// total gives 0% instead of a division by zero.
[[gnu::noinline]] void reportMultiSplitProgress(const MultiSplitRouteContext& ctx, bool hasRgb) {
    const std::uint64_t read = ctx.pointsRead;
    std::uint64_t kept = 0;
    for (const MultiSplitOutput& out : ctx.outputs) kept += out.keptPoints;
    const double percent = ctx.inputTotal == 0 ? 0.0
                                               : 100.0 * static_cast<double>(read) /
                                                     static_cast<double>(ctx.inputTotal);
    if (ctx.statusPath) {
        std::ostringstream message;
        message << "Exporting " << read / 1000000 << "M / " << ctx.inputTotal / 1000000 << "M pts"
                << " | " << std::fixed << std::setprecision(1) << percent << "%"
                << " | kept=" << kept / 1000000 << "M"
                << " | outputs=" << ctx.outputs.size();
        writeExportStatusFile(*ctx.statusPath, "Running", message.str());
    }
    // The fixed one-decimal notation is set on the console stream itself and stays in force.
    std::cout << "[MULTI SPLIT] read=" << read << " | keptAcrossOutputs=" << kept
              << " | pointHasRGB=" << (hasRgb ? 1 : 0) << " | progress=" << std::fixed
              << std::setprecision(1) << percent << "%\n";
}

// One output's share of a point whose reach it is in: its selection decides.
inline void takePoint(MultiSplitRouteContext& ctx, MultiSplitOutput& out, double x, double y,
                      double z, std::uint16_t red, std::uint16_t green, std::uint16_t blue,
                      bool keepColour) {
    // The reach box in routeMultiSplitPoint is only a prefilter; this test is exact.
    if (!out.selection->accepts(x, y, z)) return;
    out.x.push_back(x);
    out.y.push_back(y);
    out.z.push_back(z);
    // flushMultiSplitPart writes colour only if all three colour buffers match the coordinate
    // count, so colour has to be pushed for every point of a part or for none.
    if (keepColour) {
        out.red.push_back(red);
        out.green.push_back(green);
        out.blue.push_back(blue);
        out.partHasRgb = true;
    }
    // The even indexes hold minima and the odd ones maxima for x, y and z. After
    // resetMultiSplitBounds, the first point sets both the minimum and the maximum.
    std::array<double, 6>& b = out.bounds;
    b[0] = x < b[0] ? x : b[0];
    b[1] = x > b[1] ? x : b[1];
    b[2] = y < b[2] ? y : b[2];
    b[3] = y > b[3] ? y : b[3];
    b[4] = z < b[4] ? z : b[4];
    b[5] = z > b[5] ? z : b[5];
    ++out.keptPoints;
    // Reaching pointsPerPart writes the part and clears the buffers, so the next accepted point
    // starts a new part.
    if (out.x.size() >= ctx.pointsPerPart) [[unlikely]]
        flushMultiSplitPart(ctx.part, out, false);
}

// Returns the count of lines not read as points.
std::uint64_t readSplitInput(const std::string& inputPath, MultiSplitRouteContext& route) {
    XyzSplitLines lines;
    if (std::string reason; !lines.open(inputPath, &reason))
        fail("Could not open XYZ input for split export: " + inputPath + " (" + reason + ")");
    constexpr double kCoordScale = 1.0;
    std::uint64_t rawLines = 0;
    std::uint64_t badLines = 0;
    CloudPoint p;
    const char* b = nullptr;
    const char* e = nullptr;
    // padded chooses the parser meant for a line inside a padded buffer; otherwise the line is
    // parsed as a string_view.
    bool padded = true;
    for (;;) {
        const XyzSplitLines::Next status = lines.next(b, e, padded);
        if (status == XyzSplitLines::Next::End) break;
        // A stream that stops early must not pass for the end of the cloud.
        if (status == XyzSplitLines::Next::Error)
            fail("Error while reading XYZ input for split export: " + inputPath);
        // rawLines counts empty lines too. An empty line is skipped without being counted as bad.
        ++rawLines;
        if (b == e) continue;
        const bool accepted = padded ? parseXyzLineInPaddedBufferIgnoringIntensity(b, e, p)
                                     : parseXyzLineIgnoringIntensity(
                                           std::string_view(b, static_cast<std::size_t>(e - b)), p);
        if (!accepted) {
            ++badLines;
            continue;
        }
        // hasRgb is always true here, so whether colour is buffered depends only on the part's
        // exportColour.
        routeMultiSplitPoint(route, p.x * kCoordScale, p.y * kCoordScale, p.z * kCoordScale, p.red,
                             p.green, p.blue, true);
    }
    if (badLines > 0)
        std::cout << "[MULTI SPLIT] XYZ bad lines skipped=" << badLines
                  << " | rawLines=" << rawLines << "\n";
    return badLines;
}

}  // namespace

// The colour outputs are zeroed first, so a rejected line leaves colour at 0 and x, y, z
// untouched.
bool parseXyzSplitLine(const std::string& line, double* x, double* y, double* z, std::uint16_t* red,
                       std::uint16_t* green, std::uint16_t* blue) {
    *red = 0;
    *green = 0;
    *blue = 0;
    CloudPoint p;
    if (!parseXyzLineIgnoringIntensity(line, p)) return false;
    *x = p.x;
    *y = p.y;
    *z = p.z;
    *red = p.red;
    *green = p.green;
    *blue = p.blue;
    return true;
}

// Minima start at the largest double and maxima at its negative, so the first comparison in
// takePoint replaces both.
void resetMultiSplitBounds(std::array<double, 6>& bounds) {
    constexpr double kMax = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < 6; i += 2) {
        bounds[i] = kMax;
        bounds[i + 1] = -kMax;
    }
}

// Builds a coarse box in tile-quotient units, plus an optional height band, outside which no point
// can pass the output's selection. A point passes when low <= q < high on each axis.
MultiSplitReach multiSplitReach(const TileSet& tiles,
                                const std::vector<SelectedHeightRange>& heightRanges) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    MultiSplitReach reach{{-kInf, -kInf}, {kInf, kInf}, {-kInf, -kInf}};
    if (tiles.empty() && heightRanges.empty()) return reach;  // takes every point
    // Only a tile of the set or one that a range lists can pass.
    std::array<std::int64_t, 2> low{std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::max()};
    std::array<std::int64_t, 2> high{std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::min()};
    // Stretches the index range to cover one tile. Tiles from the set and from every range both
    // count.
    const auto widen = [&low, &high](const TileIndex& t) {
        low = {std::min(low[0], t.ix), std::min(low[1], t.iy)};
        high = {std::max(high[0], t.ix), std::max(high[1], t.iy)};
    };
    for (const TileIndex& t : tiles) widen(t);
    for (const SelectedHeightRange& r : heightRanges)
        for (const TileIndex& t : r.tiles) widen(t);
    for (std::size_t k = 0; k < 2; ++k) {
        // With low = inf and high = -inf, every finite quotient is below low, so the output never
        // becomes a candidate.
        if (low[k] > high[k]) {  // no tile at all: nothing passes
            reach.quotientLow[k] = kInf;
            reach.quotientHigh[k] = -kInf;
            continue;
        }
        // Tiles that far out are beyond the quotient limit and so never tested here.
        reach.quotientLow[k] = static_cast<double>(low[k]) - 1.0;
        reach.quotientHigh[k] = static_cast<double>(high[k]) + 2.0;
    }
    // When every tile is listed by a range (a vertical output), Z decides each of them.
    TileSet listed;
    for (const SelectedHeightRange& r : heightRanges) listed.insert(r.tiles.begin(), r.tiles.end());
    const bool allTilesListed =
        std::all_of(tiles.begin(), tiles.end(),
                    [&listed](const TileIndex& t) { return listed.find(t) != listed.end(); });
    // A set tile that no range lists passes at any height, so in that case Z must stay open.
    if (heightRanges.empty() || !allTilesListed) return reach;
    double zLow = kInf;
    double zHigh = -kInf;
    for (const SelectedHeightRange& r : heightRanges) {
        // A NaN bound leaves the Z band open instead of building a band from NaN.
        if (std::isnan(r.zMin) || std::isnan(r.zMax)) return reach;
        zLow = std::min({zLow, r.zMin, r.zMax});
        zHigh = std::max({zHigh, r.zMin, r.zMax});
    }
    // Storing the high bound negated lets one less-than compare test both ends. With a band of 10
    // to 20, z = 25 gives -25 < -20, which marks the point as outside.
    reach.zLowNegatedHigh = {zLow, -zHigh};
    return reach;
}

void routeMultiSplitPoint(MultiSplitRouteContext& ctx, double x, double y, double z,
                          std::uint16_t red, std::uint16_t green, std::uint16_t blue, bool hasRgb) {
    // Non-finite points are still counted as read, and they also count toward the progress cadence
    // below.
    const std::uint64_t read = ++ctx.pointsRead;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        ++ctx.nonFinite;
        return;
    }
    // Colour that no part will carry is not buffered.
    const bool keepColour = hasRgb && ctx.part.exportColour;
    // The reach tests of 64 outputs at a time give a mask without a branch per output (points
    // come in no order). Far-out quotients skip them.
    const double qx = x * ctx.inverseTileSize;
    const double qy = y * ctx.inverseTileSize;
    const bool testReach = std::fabs(qx) < kMultiSplitReachQuotientLimit &&
                           std::fabs(qy) < kMultiSplitReachQuotientLimit;
    std::vector<MultiSplitOutput>& outputs = ctx.outputs;
#if defined(__SSE2__)
    // _mm_set_pd puts its second argument in the low lane, so qx lines up with quotientLow[0] and
    // qy with quotientLow[1].
    const __m128d quotient = _mm_set_pd(qy, qx);
    const __m128d zBoth = _mm_set_pd(-z, z);
#endif
    for (std::size_t first = 0; first < outputs.size(); first += 64) {
        const std::size_t count = std::min<std::size_t>(64, outputs.size() - first);
        // Shifting a 64-bit one by 64 is undefined, hence the branch. Example: count 3 gives the
        // mask 0b111.
        std::uint64_t candidates =
            count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
        // When the quotient is too far out to test, every output in the block stays a candidate
        // and takePoint's selection decides.
        if (testReach) [[likely]] {
            candidates = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const MultiSplitReach& r = outputs[first + i].reach;
#if defined(__SSE2__)
                // The tests match the scalar branch: below low, at or above high, or outside the Z
                // band. Any lane set means the output is out of reach.
                const __m128d outside = _mm_or_pd(
                    _mm_or_pd(_mm_cmplt_pd(quotient, _mm_loadu_pd(r.quotientLow.data())),
                              _mm_cmple_pd(_mm_loadu_pd(r.quotientHigh.data()), quotient)),
                    _mm_cmplt_pd(zBoth, _mm_loadu_pd(r.zLowNegatedHigh.data())));
                const bool inside = _mm_movemask_pd(outside) == 0;
#else
                const bool inside = !((qx < r.quotientLow[0]) | (qy < r.quotientLow[1]) |
                                      (r.quotientHigh[0] <= qx) | (r.quotientHigh[1] <= qy) |
                                      (z < r.zLowNegatedHigh[0]) | (-z < r.zLowNegatedHigh[1]));
#endif
                candidates |= static_cast<std::uint64_t>(inside) << i;
            }
        }
        // Each pass clears the lowest set bit, so a mask of 0b1010 visits outputs 1 and then 3, in
        // ascending order.
        for (; candidates != 0; candidates &= candidates - 1)
            takePoint(ctx, outputs[first + static_cast<std::size_t>(std::countr_zero(candidates))],
                      x, y, z, red, green, blue, keepColour);
    }
    if (read % kMultiSplitProgressEvery == 0) [[unlikely]]
        reportMultiSplitProgress(ctx, hasRgb);
}

// Works on a copy of the header and writes colour only when both flags agree. An exception becomes
// a false return, so the caller reports the failure with its own details.
bool writeMultiSplitE57Part(const MultiSplitWriteContext& ctx, bool wantColour) {
    try {
        e57::Data3D header = ctx.header;
        MultiSplitOutput& out = ctx.output;
        const bool colour = wantColour && ctx.colourDecision;
        e57::PointStandardizedFieldsAvailable& f = header.pointFields;
        f.colorRedField = f.colorGreenField = f.colorBlueField = colour;
        if (!colour) header.colorLimits = e57::ColorLimits{};
        f.intensityField = false;
        f.timeStampField = false;
        f.rowIndexField = false;
        f.columnIndexField = false;
        header.pointGroupingSchemes = e57::PointGroupingSchemes{};

        e57::Data3DPointsDouble points;
        // These pointers alias the output's buffers, which stay unchanged until the write returns.
        points.cartesianX = out.x.data();
        points.cartesianY = out.y.data();
        points.cartesianZ = out.z.data();
        if (colour) {
            points.colorRed = out.red.data();
            points.colorGreen = out.green.data();
            points.colorBlue = out.blue.data();
        }
        out.writer->WriteData3DData(header, points);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An empty buffer returns without writing, so a final flush after an exact multiple of
// pointsPerPart adds no part.
void flushMultiSplitPart(MultiSplitPartContext& ctx, MultiSplitOutput& out, bool final) {
    const std::size_t count = out.x.size();
    if (count == 0) return;
    // Part numbers start at 1, from the count of parts already written.
    const std::uint64_t partNumber = out.partsWritten + 1;
    // Colour is written only if the export wants it, this part saw colour, and every colour buffer
    // has exactly count entries.
    const bool colour = ctx.exportColour && out.partHasRgb && out.red.size() == count &&
                        out.green.size() == count && out.blue.size() == count;

    e57::Data3D header;
    header.guid = makePartStem(ctx.sourceGuid, 0, partNumber);
    header.pointCount = count;
    setCartesianBounds(header.cartesianBounds, out.bounds.data());
    header.pose = e57::RigidBodyTransform{};
    header.pointFields.cartesianXField = true;
    header.pointFields.cartesianYField = true;
    header.pointFields.cartesianZField = true;
    // The default node type is a 32-bit float, which would round survey coordinates.
    header.pointFields.pointRangeNodeType = e57::NumericalNodeType::Double;
    if (colour) {
        header.pointFields.colorRedField = true;
        header.pointFields.colorGreenField = true;
        header.pointFields.colorBlueField = true;
        setEightBitColourLimits(header.colorLimits);
    }

    std::cout << "[MULTI SPLIT] flushing part | " << out.label << " | output=" << out.path
              << " | part=" << partNumber << " | points=" << count << " | rgb=" << (colour ? 1 : 0)
              << (final ? " | final=1" : " | final=0") << "\n";

    // One attempt only: a failed write can leave its half-made Data3D block in the file, and a
    // second attempt on the same writer would hide that block behind a success.
    const MultiSplitWriteContext write{colour, header, out};
    if (!writeMultiSplitE57Part(write, colour)) {
        std::ostringstream message;
        message << "Multi-split WriteData3DData failed"
                << " | output=" << out.path << " | label=" << out.label << " | part=" << partNumber
                << " | keptPoints=" << count << " | selectedTiles=" << out.tiles.size()
                << " | selectedHeightRanges=" << out.heightRanges.size() << " | xyz=1"
                << " | rgbRequested=" << (colour ? 1 : 0) << " | bounds.min=(" << out.bounds[0]
                << "," << out.bounds[2] << "," << out.bounds[4] << ")"
                << " | bounds.max=(" << out.bounds[1] << "," << out.bounds[3] << ","
                << out.bounds[5] << ")"
                << " | what=E57 exception in multi-split writer";
        failOutput(out, message.str());
    }

    // partsWritten advances only after a successful write. clear() keeps each vector's reserved
    // capacity for the next part.
    ++out.partsWritten;
    out.x.clear();
    out.y.clear();
    out.z.clear();
    out.red.clear();
    out.green.clear();
    out.blue.clear();
    out.partHasRgb = false;
    resetMultiSplitBounds(out.bounds);
    if (final)
        std::cout << "[MULTI SPLIT] final part | " << out.label << " | part=" << out.partsWritten
                  << " | points=" << count << "\n";
}

// Builds the outputs, streams the input once, and finishes every output. Any failure surfaces as
// an exception that carries the system's write-failure reason.
void exportXyzSinglePassSplit(const std::string& inputPath, const std::string& outputPath,
                              const std::vector<SelectedHeightRange>& verticalSelections,
                              const std::vector<SavedTileSelection>& topSelections, double tileSize,
                              std::uint64_t inputTotalPoints, ExportResult* result,
                              const std::filesystem::path* statusPath, bool exportColour) {
    // result is reset before any work and is filled in further only after every output has been
    // published.
    if (result) {
        *result = ExportResult{};
        result->inputPoints = inputTotalPoints;
    }
    const std::string sourceGuid = makePartStem(kSourceGuidBase, 0, 1);
    e57::WriterOptions options;
    options.guid = sourceGuid;

    std::cout << "[MULTI SPLIT] XYZ input detected | coordScaleToMeters=1 | input=" << inputPath
              << "\n";

    const std::size_t count = verticalSelections.size() + topSelections.size();
    // With exactly one selection, the naming is told the output is single.
    const SplitOutputNaming naming{count == 1, outputPath, fs::path(outputPath)};
    std::vector<MultiSplitOutput> outputs;
    outputs.reserve(count);
    // Vertical outputs come first, then top outputs. Each kind is numbered from 1.
    for (std::size_t i = 0; i < verticalSelections.size(); ++i) {
        const SelectedHeightRange& selection = verticalSelections[i];
        MultiSplitOutput out;
        out.label = "vertical #" + std::to_string(i + 1);
        out.path = makeSplitOutputPath(naming, "vertical", i + 1);
        out.tiles.max_load_factor(1.0f);
        out.tiles.insert(selection.tiles.begin(), selection.tiles.end());
        out.heightRanges.push_back(selection);
        outputs.push_back(std::move(out));
    }
    for (std::size_t j = 0; j < topSelections.size(); ++j) {
        const SavedTileSelection& selection = topSelections[j];
        MultiSplitOutput out;
        out.label = "top #" + std::to_string(j + 1);
        out.path = makeSplitOutputPath(naming, "top", j + 1);
        out.tiles.max_load_factor(1.0f);
        out.tiles.insert(selection.tiles.begin(), selection.tiles.end());
        outputs.push_back(std::move(out));
    }
    // The split's entry has refused an output that is the input, before removing anything.
    for (MultiSplitOutput& out : outputs) {
        resetMultiSplitBounds(out.bounds);
        out.selection.emplace(out.tiles, out.heightRanges, tileSize);
        out.reach = multiSplitReach(out.tiles, out.heightRanges);
    }

    // Each output is written to its own temporary file and moved into place once closed;
    // outputs not yet moved leave nothing behind on a failure. The entry has removed the old
    // files: one there now is another run's, replaced only by a finished one.
    std::vector<PendingOutput> pending;
    pending.reserve(outputs.size());
    for (const MultiSplitOutput& out : outputs)
        pending.emplace_back(inputPath, out.path, kSplitOutputWords, std::string(),
                             OldOutput::Replace);
    std::uint64_t pointsRead = 0;
    std::uint64_t nonFinite = 0;
    std::uint64_t badLines = 0;
    std::uint64_t keptAcrossOutputs = 0;
    double totalMB = 0.0;
    try {
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            MultiSplitOutput& out = outputs[o];
            out.workingPath = pending[o].temporaryPath();
            out.writer =
                openE57Writer(out.workingPath, options, {kSplitOutputWords.prefix, out.path});
            // Reserving one part's worth of space up front keeps the buffers from regrowing while
            // the input streams.
            for (std::vector<double>* v : {&out.x, &out.y, &out.z})
                v->reserve(kMultiSplitPartPoints);
            // Colour buffers only when a part can carry colour.
            if (exportColour)
                for (std::vector<std::uint16_t>* v : {&out.red, &out.green, &out.blue})
                    v->reserve(kMultiSplitPartPoints);
            std::cout << "[MULTI SPLIT] output prepared | " << out.label
                      << " | tiles=" << out.tiles.size()
                      << " | heightRanges=" << out.heightRanges.size() << " | path=" << out.path
                      << "\n";
        }
        std::cout << "[MULTI SPLIT] single-pass export started | outputs=" << outputs.size()
                  << " | streamTableCapacity=" << kStreamTableCapacity
                  << " | pointsPerPart=" << kMultiSplitPartPoints << " | inputIsXYZ=1"
                  << " | coordScaleToMeters=1\n";

        const std::uint64_t pointsPerPart = kMultiSplitPartPoints;
        const double inverseTileSize = 1.0 / tileSize;
        // One part context is shared by all outputs: it holds the GUID stem and whether colour is
        // exported.
        MultiSplitPartContext part{sourceGuid, exportColour};
        MultiSplitRouteContext route{pointsRead, nonFinite,        outputs,
                                     tileSize,   inverseTileSize,  pointsPerPart,
                                     part,       inputTotalPoints, statusPath};
        badLines = readSplitInput(inputPath, route);

        for (std::size_t o = 0; o < outputs.size(); ++o) {
            MultiSplitOutput& out = outputs[o];
            // The final flush writes any remainder. An output that ends with no kept points fails
            // the whole export, even when other outputs have points.
            flushMultiSplitPart(part, out, true);
            if (out.keptPoints == 0 || out.partsWritten == 0)
                fail(zeroPointsText("Single-pass split produced zero points for " + out.label,
                                    {badLines, nonFinite}, " | output=" + out.path));
            closeOutput(out);
            // publish() runs only after a successful close, so a partly written file never reaches
            // the final path.
            pending[o].publish();
            totalMB += fileSizeMB(out.path);
            std::cout << "[MULTI SPLIT] completed | " << out.label << " | kept=" << out.keptPoints
                      << " | partsWritten=" << out.partsWritten << " | output=" << out.path << "\n";
            keptAcrossOutputs += out.keptPoints;
        }
    } catch (const std::exception& e) {
        // This also catches the fail calls made inside the try and adds to them the reason
        // gathered from the pending outputs.
        fail(withSystemReason(exceptionText(e), writeFailureReason(pending)));
    }
    if (nonFinite > 0) std::cout << "[MULTI SPLIT] skipped_nonfinite_xyz=" << nonFinite << "\n";

    // These fields are reached only when every output has been written, closed and published.
    if (result) {
        result->success = true;
        result->outputPath = outputPath;
        result->writtenPoints = keptAcrossOutputs;
        result->badLines = badLines;
        result->nonFinitePoints = nonFinite;
        result->outputSizeMB = totalMB;
    }
    std::cout << "[MULTI SPLIT] single-pass export completed | read=" << pointsRead
              << " | outputs=" << outputs.size() << " | keptAcrossOutputs=" << keptAcrossOutputs
              << "\n";
}
