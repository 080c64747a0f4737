/*
 * Tests the synthetic LAS export route from its parts up to whole runs. The parts are the scale
 * chooser, the header builder, the point record writer's bytes and int32 range checks, and the
 * progress reports of each pass. The whole runs are two-pass exports from XYZ and E57 input, the
 * order in which failures are reported, and a source that changes between the passes. Helpers turn
 * one list of source points into XYZ text or a PDAL scan spec, and expectRecords checks what
 * readLasBack decodes against that same list. Each export test builds a job over selected coarse
 * tiles and runs it through runRoute.
 */
#include "export/synthetic_las_export.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <streambuf>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "export/export_test_util.h"
#include "export/output_file.h"
#include "pdal/pdal_test_util.h"

namespace fs = std::filesystem;
using exporttest::at;
using exporttest::failureOf;
using exporttest::jobWithTiles;
using exporttest::readLasBack;
using exporttest::runRoute;
using testsupport::TempDir;

namespace {

// One source point; a test writes one list of these into the input file and reuses the same list
// as the expected records.
struct Src {
    double x, y, z;
    int r = -1, g = 0, b = 0;  // r < 0: no colour
};

// One line per point, "x y z" plus "r g b" only when r is not negative; std::to_string prints six
// decimals, so 2500.123456 survives exactly but any finer digit would be rounded away.
std::string xyzText(const std::vector<Src>& pts) {
    std::string s;
    for (const Src& p : pts) {
        s += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z);
        if (p.r >= 0)
            s += " " + std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b);
        s += "\n";
    }
    return s;
}

// Builds parallel x, y and z arrays; with colour on, every point gets one entry in each colour
// array so their lengths match, and a point marked colourless gets red 0 and its default green and
// blue of 0.
pdaltest::ScanSpec scanOf(const std::vector<Src>& pts, bool colour) {
    pdaltest::ScanSpec s;
    for (const Src& p : pts) {
        s.x.push_back(p.x);
        s.y.push_back(p.y);
        s.z.push_back(p.z);
        if (!colour) continue;
        s.red.push_back(static_cast<std::uint16_t>(p.r < 0 ? 0 : p.r));
        s.green.push_back(static_cast<std::uint16_t>(p.g));
        s.blue.push_back(static_cast<std::uint16_t>(p.b));
    }
    return s;
}

// Decoded points within half a step of the source, and each record's colour at 20..25.
void expectRecords(const exporttest::LasBack& back, const std::vector<Src>& want,
                   const std::vector<std::array<int, 3>>& colours = {}) {
    ASSERT_EQ(back.points.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        // The tolerance is half a scale step widened by 1.0001 for floating rounding in decoding;
        // with scale 1e-6 a decoded value may differ from the source by up to about 5.0001e-7.
        EXPECT_NEAR(back.points[i].x, want[i].x, back.scale[0] / 2 * 1.0001);
        EXPECT_NEAR(back.points[i].y, want[i].y, back.scale[1] / 2 * 1.0001);
        EXPECT_NEAR(back.points[i].z, want[i].z, back.scale[2] / 2 * 1.0001);
        if (colours.empty()) continue;
        // Colour words sit at record bytes 20, 22 and 24, right after the 20 bytes a format 0
        // record holds.
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(at<std::uint16_t>(back.records[i], 20 + 2 * c), colours[i][c]);
    }
}

}  // namespace

TEST(SyntheticLasFormat, ScaleFitsInt32AndTheCountFitsLas12) {
    // The scale is the span over 2.14e9 steps with a 1% margin, so the span stays below int32 max
    // in steps.
    EXPECT_DOUBLE_EQ(lasScaleForExtent(0.0, 10000.0), 10000.0 / 2140000000.0 * 1.01);
    const double inf = std::numeric_limits<double>::infinity();
    // Empty, inverted, NaN and infinite extents, and spans small enough that the formula would go
    // below 1e-6, all get the 1e-6 floor.
    for (const auto& [lo, hi] : std::vector<std::pair<double, double>>{
             {0.0, 100.0}, {3.0, 3.0}, {10.0, 0.0}, {std::nan(""), 1.0}, {-inf, inf}, {0.0, inf}})
        EXPECT_EQ(lasScaleForExtent(lo, hi), 0.000001) << lo << " " << hi;
    // 1e-6 × 2.14e9 / 1.01 ≈ 2118.8, so 2118 and 2119 fall on either side of the point where the
    // computed scale overtakes the floor; the huge spans check that no span reaches int32 max in
    // steps.
    for (const double span : {2118.0, 2119.0, 1e6, 1e12, 1e300})
        EXPECT_LT(span / lasScaleForExtent(0.0, span), 2147483647.0) << span;

    // The LAS 1.2 point count is a uint32 at header byte 107, so 4,294,967,295 is the largest
    // count it can hold.
    const auto h =
        buildSyntheticLasHeader(4294967295ULL, false, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(at<std::uint32_t>(std::string(h.begin(), h.end()), 107), 4294967295u);
    try {
        // One point more than the uint32 maximum must throw, not wrap to 0.
        buildSyntheticLasHeader(4294967296ULL, false, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        ADD_FAILURE() << "no error above the LAS 1.2 count";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Synthetic LAS 1.2 writer cannot write more than 4,294,967,295 points. LAS "
                     "1.4 extended count "
                     "writer is planned later.");
    }
}

// Writes records straight to an OutputFile to check the byte layout, the rounding and the int32
// limits without running a whole export.
TEST(SyntheticLasRecord, BytesRoundingAndRange) {
    TempDir dir;
    const fs::path path = dir / "rec.bin";
    OutputFile out;
    ASSERT_TRUE(out.open(path.string()));
    CloudPoint p;
    p.x = 10.25;  // (10.25 - 10) / 0.5 = 0.5 -> 1, half away from zero
    p.y = -0.25;  // -0.5 -> -1
    // (z - 0) / 0.5 = 2147483647.4, which rounds down to int32 max exactly.
    p.z = 2147483647.0 * 0.5 + 0.2;
    // The first record has colour and takes 26 bytes; the second has none and takes 20.
    writeLasPointRecord(out, p, true, 0.5, 0.5, 0.5, 10.0, 0.0, 0.0);
    writeLasPointRecord(out, p, false, 0.5, 0.5, 0.5, 10.0, 0.0, 0.0);

    // 3e9 steps, 2^31 after rounding, below -2^31 and NaN do not fit and write nothing.
    for (const auto& [x, z, scale] : std::vector<std::array<double, 3>>{{3000.0, 0.0, 1e-6},
                                                                        {0.0, 2147483647.5, 1.0},
                                                                        {0.0, -2147483648.5, 1.0},
                                                                        {0.0, std::nan(""), 1.0}}) {
        // Each bad point keeps p's y, so only its x or z is out of range; 3000 / 1e-6 = 3e9 steps,
        // beyond int32.
        CloudPoint bad = p;
        bad.x = x;
        bad.z = z;
        try {
            writeLasPointRecord(out, bad, true, scale, 1.0, 1.0, 0.0, 0.0, 0.0);
            ADD_FAILURE() << "written: " << x << " " << z;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(
                e.what(),
                "Synthetic LAS coordinate is outside int32 range. A larger LAS scale is needed.");
        }
    }
    CloudPoint low = p;
    low.x = 0.0;
    low.z = -2147483648.4;  // the lowest value that still fits
    // Written with scale 1 and offset 0, so the stored z is the rounded value itself.
    writeLasPointRecord(out, low, false, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0);
    ASSERT_TRUE(out.close());

    const std::string b = testsupport::readFile(path);
    // 26 + 20 + 20: the four refused points added no bytes, not even part of a record.
    ASSERT_EQ(b.size(), 66u);
    EXPECT_EQ(at<std::int32_t>(b, 0), 1);
    EXPECT_EQ(at<std::int32_t>(b, 4), -1);
    EXPECT_EQ(at<std::int32_t>(b, 8), 2147483647);
    // Intensity is written as zero.
    EXPECT_EQ(at<std::uint16_t>(b, 12), 0);
    EXPECT_EQ(b[14], 9);  // return 1 of 1
    // Classification, scan angle rank, user data and point source id are all zero.
    for (int i = 15; i < 20; ++i) EXPECT_EQ(b[static_cast<std::size_t>(i)], 0) << i;
    EXPECT_EQ(at<std::int32_t>(b, 26), 1);  // the format 0 record follows at once
    EXPECT_EQ(b[26 + 14], 9);
    // The third record starts at byte 46; its z at +8 is int32 min.
    EXPECT_EQ(at<std::int32_t>(b, 46 + 8), std::numeric_limits<std::int32_t>::min());
}

TEST(SyntheticLasExport, XyzInputWithMixedColour) {
    TempDir dir;
    const fs::path in = dir / "cloud.xyz";
    const fs::path out = dir / "sub" / "deeper" / "cloud_cut.las";
    const fs::path status = dir / "job.status.ini";
    // Tile size 100; x spans 5,000 units so its scale exceeds 1e-6.
    const std::vector<Src> kept = {{0.5, 10.25, -3.0, 255, 128, 0},
                                   {5000.5, 20.0, 7.5},
                                   {150.0, 99.999, 0.0, 1, 2, 3},
                                   {2500.123456, 0.0, 1.0}};
    // Two points are dropped: (-5, 5) and (50, 250) lie outside the four selected tiles at tile
    // size 100.
    const std::vector<Src> all = {
        kept[0], {-5.0, 5.0, 0.0, 9, 9, 9}, kept[1], {50.0, 250.0, 0.0}, kept[2], kept[3]};
    // The trailing line that does not parse must neither stop the run nor count as a point.
    testsupport::writeFile(in, xyzText(all) + "not a point\n");
    ExportJob job =
        jobWithTiles(in.string(), out.string(), {{0, 0}, {1, 0}, {50, 0}, {25, 0}}, 100.0);

    const auto run = runRoute(exportSyntheticLas, job, status);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.result.inputPoints, 6u);  // the bad line is not a point read
    EXPECT_EQ(run.result.writtenPoints, 4u);
    // A 227-byte header with no VLRs plus four 26-byte records makes 331 bytes, the figure the
    // size check prints.
    EXPECT_EQ(fs::file_size(out), 227u + 26u * 4);
    EXPECT_EQ(exporttest::readStatus(status).message,
              "Synthetic LAS export pass 2/2: writing LAS records...");

    const auto back = readLasBack(out);
    EXPECT_EQ(back.format, 2);
    EXPECT_EQ(back.recordLength, 26);
    // The x span is 5000, above the 2118.8 switch, so its scale is computed; the y span of 99.999
    // and the z span of 10.5 stay at the 1e-6 floor.
    EXPECT_EQ(back.scale[0], lasScaleForExtent(0.5, 5000.5));
    EXPECT_GT(back.scale[0], 0.000001);
    EXPECT_EQ(back.scale[1], 0.000001);
    EXPECT_EQ(back.scale[2], 0.000001);
    EXPECT_EQ(back.offset, (std::array<double, 3>{0.5, 0.0, -3.0}));  // the minima
    const std::string b = testsupport::readFile(out).substr(0, 227);
    EXPECT_EQ(b.substr(0, 4), "LASF");
    // Bytes 24 and 25 are the version, 1.2.
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[25], 2);
    // System identifier and generating software are 32 bytes each, padded with zeros.
    EXPECT_EQ(b.substr(26, 32), std::string("Brindlewick") + std::string(21, '\0'));
    EXPECT_EQ(b.substr(58, 32), std::string("Brindlewick synthetic LAS") + std::string(7, '\0'));
    // Header size and offset to point data are both 227, as no VLR sits between them.
    EXPECT_EQ(at<std::uint16_t>(b, 94), 227);
    EXPECT_EQ(at<std::uint32_t>(b, 96), 227u);
    EXPECT_EQ(at<std::uint32_t>(b, 100), 0u);  // no VLRs
    EXPECT_EQ(at<std::uint32_t>(b, 107), 4u);
    EXPECT_EQ(at<std::uint32_t>(b, 111), 4u);  // all first returns
    // Bounds are stored as max x, min x, max y, min y, max z, min z, starting at byte 179.
    const double wantBounds[] = {5000.5, 0.5, 99.999, 0.0, 7.5, -3.0};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(at<double>(b, 179 + 8 * i), wantBounds[i]) << i;
    // Source id, encoding, GUID, dates and returns 2 to 5 stay zero.
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{{4, 24}, {90, 94}, {115, 131}})
        for (int i = from; i < to; ++i) EXPECT_EQ(b[static_cast<std::size_t>(i)], 0) << i;
    // A point without colour is black; 8-bit colour is spread over 16 bits.
    expectRecords(back, kept, {{65535, 32896, 0}, {0, 0, 0}, {257, 514, 771}, {0, 0, 0}});
    EXPECT_EQ(at<std::int32_t>(back.records[0], 0), 0);  // the minimum sits on the offset

    // Only prefixes are matched where the line goes on to print scale values.
    for (const std::string& line : std::vector<std::string>{
             "[SYNTHETIC LAS EXPORT] bounds and scale | spanX=5000 | spanY=99.999 | spanZ=10.5 | "
             "scaleX=",
             "[SYNTHETIC LAS EXPORT] file size check | expectedBytes=331 | actualBytes=331 | "
             "recordLength=26\n",
             "[SYNTHETIC LAS EXPORT] completed | input=" + in.string() + " | output=" +
                 out.string() + " | selectedPoints=4 | pointFormat=2 | rgb=1 | scale=("})
        EXPECT_NE(run.console.find(line), std::string::npos) << line << "\n" << run.console;

    // The same selection without RGB must give point format 0 and 20-byte records.
    job.exportRGB = false;
    const auto plain = runRoute(exportSyntheticLas, job, status);
    ASSERT_TRUE(plain.ok) << plain.error;
    const auto back0 = readLasBack(out);
    EXPECT_EQ(back0.format, 0);
    EXPECT_EQ(back0.recordLength, 20);
    EXPECT_EQ(fs::file_size(out), 227u + 20u * 4);
    expectRecords(back0, kept);
    EXPECT_NE(plain.console.find("| pointFormat=0 | rgb=0 |"), std::string::npos);
}

TEST(SyntheticLasExport, E57InputColourAndNonFinitePoints) {
    TempDir dir;
    const fs::path in = dir / "scan.e57";
    const fs::path out = dir / "scan_cut.las";
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // A plain tile set keeps its tiles whatever z is, so only the finiteness test and the LAS
    // range refuse these; the "no return" z would coarsen the others' scale to about 1.6e29.
    const std::vector<Src> pts = {{1.0, 1.0, 1.0, 255, 128, 0}, {0.5, 0.5, nan, 1, 1, 1},
                                  {2.5, 3.5, -1.0, 10, 20, 30}, {0.75, 0.5, inf, 1, 1, 1},
                                  {1.5, 2.5, 3.4e38, 1, 1, 1},  {7.0, 8.0, 9.0, 1, 1, 1}};
    // Writes the points as one E57 scan with colour arrays.
    pdaltest::writeE57(in.string(), {scanOf(pts, true)});
    ExportJob job = jobWithTiles(in.string(), out.string(), exporttest::tileBlock(0, 0, 4, 4), 1.0);
    const auto run = runRoute(exportSyntheticLas, job, dir / "s.ini");
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.result.inputPoints, 6u);
    EXPECT_EQ(run.result.writtenPoints, 2u);
    EXPECT_EQ(run.result.outsideLasRangePoints, 1u);
    const auto back = readLasBack(out);
    EXPECT_EQ(back.format, 2);
    EXPECT_EQ(back.scale[2], 0.000001);
    expectRecords(back, {pts[0], pts[2]}, {{65535, 32896, 0}, {2570, 5140, 7710}});
    EXPECT_EQ(back.offset[2], -1.0);
    // Max z sits at byte 211 (179 + 32); it is 1.0, so no dropped point widened the bounds.
    EXPECT_EQ(at<double>(testsupport::readFile(out), 211), 1.0);  // max z

    // The same points with no colour arrays in the scan.
    pdaltest::writeE57(in.string(), {scanOf(pts, false)});
    ASSERT_TRUE(runRoute(exportSyntheticLas, job, dir / "s.ini").ok);
    EXPECT_EQ(readLasBack(out).format, 0);  // asked for, but no colour seen

    // The range's ends themselves, 2^43 on either side, are written.
    const double edge = 8796093022208.0;
    // Each axis spans exactly one unit, so the scale stays at 1e-6 while the coordinates sit at
    // the range ends.
    const std::vector<Src> ends = {{-edge, 0.5, edge}, {1.0 - edge, 0.5, edge - 1.0}};
    pdaltest::writeE57(in.string(), {scanOf(ends, false)});
    // At tile size 1 these are the tiles holding x = -2^43 and x = 1 - 2^43.
    job.selectedCoarseTiles = {{-8796093022208, 0}, {-8796093022207, 0}};
    const auto atEnds = runRoute(exportSyntheticLas, job, dir / "s.ini");
    ASSERT_TRUE(atEnds.ok) << atEnds.error;
    EXPECT_EQ(atEnds.result.outsideLasRangePoints, 0u);
    expectRecords(readLasBack(out), ends);
}

TEST(SyntheticLasExport, FailuresAndTheirOrder) {
    TempDir dir;
    const fs::path xyz = dir / "in.xyz";
    testsupport::writeFile(xyz, "0.5 0.5 0.5\n");
    const fs::path out = dir / "out.las";
    const fs::path status = dir / "s.ini";
    const ExportJob job = jobWithTiles(xyz.string(), out.string(), {{0, 0}});

    // Tile size, input kind and selection come before the output folder.
    const std::string fresh = (dir / "new" / "out.las").string();
    // A tile size of 0 is refused first, even with a valid input and selection.
    ExportJob j = jobWithTiles(xyz.string(), fresh, {{0, 0}}, 0.0);
    EXPECT_EQ(failureOf(exportSyntheticLas, j, status),
              "Synthetic LAS export failed: coarse tile size must be > 0.");
    j = jobWithTiles((dir / "in.las").string(), fresh, {{0, 0}});
    EXPECT_EQ(
        failureOf(exportSyntheticLas, j, status),
        "Synthetic LAS export failed: the input is not an .e57 or .xyz file: " + j.inputE57Path);
    j = jobWithTiles(xyz.string(), fresh, {});
    EXPECT_EQ(failureOf(exportSyntheticLas, j, status),
              "Synthetic LAS export failed: no selected tiles or height ranges.");
    // None of the three early failures created the output's parent folder.
    EXPECT_FALSE(fs::exists(dir / "new"));

    // An outlier that is kept would coarsen its axis past 1 mm for every other point.
    const fs::path farZ = dir / "far_z.xyz";
    // Z runs from -12.5 to 1e9: (1e9 + 12.5) / 2.14e9 × 1.01 ≈ 0.47196, far coarser than the 0.001
    // limit.
    testsupport::writeFile(farZ, "0.5 0.5 0.5\n0.25 0.5 -12.5\n0.5 0.25 1000000000\n");
    const struct {
        std::string input, output, want;
        // When prefix is set, the error only has to start with want; the empty want for the
        // missing E57 accepts any text from the reader.
        bool prefix;
    } cases[] = {
        {farZ.string(), out.string(),
         "Synthetic LAS export failed: the selected points' Z extent, -12.5 to 1000000000, needs "
         "a LAS scale of 0.4719626227; the coarsest it writes is 0.001.",
         false},
        {(dir / "missing.xyz").string(), out.string(),
         "Cannot open XYZ input for synthetic LAS export: ", true},
        {(dir / "missing.e57").string(), out.string(), "", true},  // the reader's own text
        {xyz.string(), dir.path().string(),
         "Synthetic LAS export failed: the output path is a folder: " + dir.path().string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        j = jobWithTiles(c.input, c.output, {{0, 0}});
        const std::string e = failureOf(exportSyntheticLas, j, status);
        exporttest::expectFailureText(e, c.want, c.prefix);
        // Each failure brings its own message in place of the generic pass 1 text.
        EXPECT_NE(e, "Synthetic LAS pass 1 failed.");
    }
    // No case left an output file behind.
    EXPECT_FALSE(fs::exists(out));
    const fs::path full = dir / "full";
    // Runs only where a device that reports a full disk can be made.
    if (testsupport::makeFullDevice(full)) {
        EXPECT_EQ(failureOf(exportSyntheticLas, jobWithTiles(xyz.string(), full.string(), {{0, 0}}),
                            status),
                  "Synthetic LAS export failed while writing output file: " + full.string() +
                      " (No space left on device)");
    }

    // No selected point: fails after pass 1 has made its end report, before any output exists.
    j = job;
    // Tile (5, 5) holds no input point.
    j.selectedCoarseTiles = {{5, 5}};
    // With a total of one point, the pass 1 end report shows 50.0% and a read count of 0M / 0M.
    j.inputTotalPoints = 1;
    EXPECT_EQ(failureOf(exportSyntheticLas, j, status),
              "Synthetic LAS export produced zero selected points.");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(exporttest::readStatus(status).message,
              "Exporting 50.0% | read=0M / 0M | written=0 | method=Synthetic LAS export | pass 1/2 "
              "scanning bounds");
}

// Pass 2 reports on records written: at 5,000,000, not on either side of it.
TEST(SyntheticLasExport, PassTwoReportsEveryFiveMillionWritten) {
    TempDir dir;
    const fs::path status = dir / "s.ini";
    const fs::path null = dir / "null";
    // Writes go to a null device, so the records are thrown away and only the counting and
    // reporting are tested.
    REQUIRE_CHAR_DEVICE(testsupport::makeNullDevice(null), null);
    OutputFile out;
    ASSERT_TRUE(out.open(null.string()));
    // The counter starts two records short of 5,000,000; the writer advances this caller-owned
    // variable.
    std::uint64_t written = 4999998, lastProgress = 0;
    SyntheticLasRecordWriter writer{false,   out,          1,      1,       1, 0, 0, 0,
                                    written, lastProgress, status, 10000000};
    const CloudPoint p;
    // 4,999,999 written: no report yet.
    writeSyntheticLasPoint(writer, p);
    EXPECT_FALSE(fs::exists(status));
    // At 5,000,000 of 10,000,000 pass 2 is half done, and 50% + 25% gives the 75.0% shown.
    writeSyntheticLasPoint(writer, p);
    EXPECT_EQ(exporttest::readStatus(status).message,
              "Exporting 75.0% | read=5M / 10M | written=5000000 | method=Synthetic LAS export | "
              "pass 2/2 writing "
              "LAS records");
    fs::remove(status);
    // 5,000,001 is past the mark, so no new status file appears.
    writeSyntheticLasPoint(writer, p);
    EXPECT_FALSE(fs::exists(status));
    EXPECT_EQ(written, 5000001u);
}

// Pass 1 reports on points read: at each multiple of 5,000,000 and once at the end. A 30 MB
// input: too slow under the sanitizers.
TEST(SyntheticLasExport, PassOneReportsEveryFiveMillionRead) {
#if defined(__SANITIZE_ADDRESS__)
    // The input has 5,000,002 points, so this test runs only in optimised builds.
    GTEST_SKIP() << "5,000,002-point input: optimised build only";
#endif
    TempDir dir;
    std::string text = "0 0 0\n";
    while (text.size() < 6 * 5000002) text += text;
    text.resize(6 * 5000002);
    testsupport::writeFile(dir / "big.xyz", text);
    const ExportJob job = jobWithTiles((dir / "big.xyz").string(), "unused.las", {{0, 0}});
    std::vector<std::uint64_t> calls;
    SyntheticLasBounds bounds;
    SyntheticLasPassCounts read;
    std::string error;
    // Runs pass 1 alone; the callback records the read count at each report.
    ASSERT_TRUE(streamSelectedPoints(job, buildExportSelectionFilter(job), bounds, &read, &error,
                                     [&](std::uint64_t n) { calls.push_back(n); }))
        << error;
    // One report at 5,000,000 and one at the end, at 5,000,002.
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{5000000, 5000002}));
    EXPECT_EQ(bounds.selectedPoints, 5000002u);
}

// A source that changes between the passes: the input loses a line when the route reports the
// bounds of its first pass, the moment between the two reads.
TEST(SyntheticLasExport, CountMismatchWhenTheSourceChanges) {
    TempDir dir;
    const fs::path in = dir / "changing.xyz";
    testsupport::writeFile(in, "0.1 0.1 0\n0.2 0.2 0\n0.3 0.3 0\n");
    // Stands in for std::cout's buffer; when the bounds line, printed between the two passes, goes
    // by, it rewrites the input with one line fewer.
    struct RewriteOnBounds : std::streambuf {
        fs::path path;
        bool done = false;
        // Single characters are accepted and discarded.
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char* text, std::streamsize n) override {
            if (!done && std::string_view(text, static_cast<std::size_t>(n))
                                 .find("[SYNTHETIC LAS EXPORT] bounds and scale") !=
                             std::string_view::npos) {
                testsupport::writeFile(path, "0.1 0.1 0\n0.2 0.2 0\n");
                done = true;
            }
            // Claims the whole block was written so the stream reports no error.
            return n;
        }
    } console;
    console.path = in;
    const fs::path out = dir / "changing.las";
    // std::cout is restored before any assertion so that failure text prints normally.
    std::streambuf* saved = std::cout.rdbuf(&console);
    ExportResult result;
    std::string error;
    const bool ok = exportSyntheticLas(jobWithTiles(in.string(), out.string(), {{0, 0}}),
                                       (dir / "s.ini").string(), &result, &error);
    std::cout.rdbuf(saved);
    ASSERT_TRUE(console.done);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Synthetic LAS export point count mismatch: expected 3, written 2");
    EXPECT_FALSE(fs::exists(out));  // no partial file
    // Neither a finished nor a working file remains after the mismatch.
    EXPECT_TRUE(exporttest::unfinishedFiles(dir.path()).empty());
}
