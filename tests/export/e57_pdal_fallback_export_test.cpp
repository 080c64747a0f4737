/*
 * Tests the E57 export that streams points through PDAL, keeps the selected ones and writes
 * XYZ-only blocks. Each test writes an E57 source with the test helpers. It then runs the export
 * directly or through exportE57Native, reads the output back, and checks block GUIDs, sizes,
 * bounds and coordinates. It also checks the console, status and error texts. runFallback captures
 * stdout around one call, and ringScan builds the same points on every run.
 */
#include "export/e57_pdal_fallback_export.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "export/e57_native_export.h"
#include "export/export_test_util.h"
#include "points/input/e57_point_stream.h"
#include "points/selection/selection.h"
#include "support/e57_test_files.h"
#include "support/file_size_limit.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::TestScan;

namespace {

// The export's return value, the error it reports through a pointer, and everything it printed to
// stdout.
struct E57Run {
    bool ok = false;
    std::string error, console;
};

// Passes no height ranges, coarse tile size 1.0 and no method pointer, with the status file
// optional. Capturing stdout lets the tests search the "[E57 PDAL STREAM]" lines.
E57Run runFallback(const fs::path& in, const fs::path& out, const TileSet& tiles,
                   const fs::path* status = nullptr) {
    E57Run r;
    testing::internal::CaptureStdout();
    r.ok = exportE57PdalXyzFallback(in.string(), out.string(), tiles, {}, 1.0, &r.error, nullptr,
                                    status);
    r.console = testing::internal::GetCapturedStdout();
    return r;
}

// The angle grows by 0.01 rad per point, the radius runs from 3.0 to 12.6 over 97 steps, and z
// takes 13 values from -1.0 to 2.0. For example, i=100 gives a=1.0, d=3.3 and z=1.25.
TestScan ringScan(const std::string& guid, std::size_t n) {
    TestScan s;
    s.guid = guid;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = static_cast<double>(i) * 0.01;
        const double d = 3.0 + static_cast<double>(i % 97) * 0.1;
        s.add(d * std::cos(a), d * std::sin(a), static_cast<double>(i % 13) * 0.25 - 1.0);
    }
    return s;
}

}  // namespace

TEST(E57PdalFallbackExport, SphericalOnlyScansAreWrittenAsTheStreamDeliversThem) {
    TempDir dir;
    TestScan a = ringScan("A", 700), b = ringScan("B", 500);
    // With no Cartesian scan in either input, the native route hands the job to the fallback.
    a.cartesian = b.cartesian = false;
    a.hasColour = a.hasIntensity = true;
    // A unit quaternion (0.64+0.36=1) and a large translation, so the delivered coordinates differ
    // from the stored ones.
    a.pose.rotation = {0.8, 0.0, 0.0, 0.6};
    a.pose.translation = {612345.678901234, 5812345.25, 12.0};
    const fs::path in = dir / "in.e57", out = dir / "out.e57", status = dir / "s.status.ini";
    testsupport::writeE57Source(in.string(), "{sph-root}", {a, b});

    // The expectation is what the stage delivers, selected as delivered.
    std::vector<std::array<double, 3>> delivered, kept;
    // The expected points are taken from the stream stage itself, so the test does not recompute
    // the pose.
    ASSERT_TRUE(streamE57FileInBatches(
        in.string(), [&](const double* x, const double* y, const double* z, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) delivered.push_back({x[i], y[i], z[i]});
        }));
    TileSet tiles;
    // Only tiles holding a delivered point above z=11.5 are selected. pointPassesSelection is then
    // applied to every delivered point.
    for (const auto& p : delivered)
        if (p[2] > 11.5) tiles.insert(tileIndexFor(p[0], p[1], 2.0));
    for (const auto& p : delivered)
        if (pointPassesSelection(p[0], p[1], p[2], tiles, {}, 2.0)) kept.push_back(p);
    // Together with the next check, this makes the selection keep some points but not all.
    ASSERT_GT(kept.size(), 100u);
    ASSERT_LT(kept.size(), delivered.size());

    // Through the native route, which finds no Cartesian scan and hands over.
    std::string error, method;
    testing::internal::CaptureStdout();
    const bool ok =
        exportE57Native(in.string(), out.string(), tiles, {}, 2.0, &error, &method, &status, true);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(method, "PDAL XYZ fallback");
    EXPECT_EQ(exporttest::readStatus(status).message,
              "Starting PDAL XYZ fallback export | input=" + in.string() +
                  " | output=" + out.string() + " | selectedTiles=" + std::to_string(tiles.size()) +
                  " | selectedHeightRanges=0 | coarseTileSize=2");
    // read=1200 is the 700 points of scan A plus the 500 of scan B.
    EXPECT_NE(console.find("[E57 PDAL STREAM] completed | read=1200 | kept=" +
                           std::to_string(kept.size()) + " | partsWritten=1"),
              std::string::npos)
        << console;

    const testsupport::ReadFile file = testsupport::readE57File(out.string());
    EXPECT_EQ(file.root.guid, "{sph-root}");
    ASSERT_EQ(file.scans.size(), 1u);
    const testsupport::ReadScan& block = file.scans[0];
    // The block GUID is the root GUID plus "_s0_p1".
    EXPECT_EQ(block.header.guid, "{sph-root}_s0_p1");
    EXPECT_EQ(block.header.pose, e57::RigidBodyTransform::identity());
    const e57::PointStandardizedFieldsAvailable& f = block.header.pointFields;
    // The output carries only coordinates, even though scan A had colour and intensity.
    EXPECT_FALSE(f.colorRedField || f.intensityField || f.sphericalRangeField);
    ASSERT_EQ(block.x.size(), kept.size());
    using Bits = std::array<std::uint64_t, 3>;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::array<double, 3> got{block.x[i], block.y[i], block.z[i]};
        // Comparing bit patterns rejects any rounding change or a sign flip of zero, which == on
        // doubles would let through.
        ASSERT_EQ(std::bit_cast<Bits>(got), std::bit_cast<Bits>(kept[i])) << i;
    }
}

TEST(E57PdalFallbackExport, BlocksOfTwoHundredThousandAreNamedAfterTheRootGuid) {
    TempDir dir;
    TestScan s;
    s.guid = "S";
    // 450000 points give blocks of 200000, 200000 and 50000.
    const std::size_t n = 450000;
    for (auto* v : {&s.x, &s.y, &s.z}) v->resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        s.x[i] = static_cast<double>(i) * 0.01;
        s.y[i] = static_cast<double>(i % 300);
        s.z[i] = -static_cast<double>(i % 11);
    }
    const fs::path in = dir / "in.e57", out = dir / "out.e57";
    testsupport::writeE57Source(in.string(), "G", {s});

    const E57Run r = runFallback(in, out, {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.console.find("part=3 | kept=50000 | xyz=1 | rgb=0 | intensity=0 | final=1"),
              std::string::npos);
    const testsupport::ReadFile file = testsupport::readE57File(out.string());
    ASSERT_EQ(file.scans.size(), 3u);
    // first adds up the sizes of earlier blocks (0, 200000, 400000), so it indexes the source
    // point that opens block k.
    for (std::size_t k = 0, first = 0; k < 3; first += file.scans[k++].x.size()) {
        const testsupport::ReadScan& block = file.scans[k];
        EXPECT_EQ(block.header.guid, "G_s0_p" + std::to_string(k + 1));
        ASSERT_EQ(block.x.size(), k < 2 ? 200000u : 50000u);
        // x grows with i, so a block's x bounds are its first and last source points.
        EXPECT_EQ(block.header.cartesianBounds.xMinimum, s.x[first]);
        EXPECT_EQ(block.header.cartesianBounds.xMaximum, s.x[first + block.x.size() - 1]);
        EXPECT_TRUE(std::equal(block.z.begin(), block.z.end(), s.z.begin() + first));
    }
}

TEST(E57PdalFallbackExport, ProgressSentenceIsCappedAndZeroWithoutATotal) {
    // 30M of 80M gives 37.5%, and 12.5M kept prints as 12M.
    EXPECT_EQ(pdalFallbackProgressSentence(30000000, 80000000, 12500000, 62),
              "Exporting 37.5% | read=30M / 80M | kept=12M | parts=62 | method=PDAL XYZ fallback");
    EXPECT_EQ(pdalFallbackProgressSentence(20000000, 0, 0, 0),
              "Exporting 0.0% | read=20M / 0M | kept=0M | parts=0 | method=PDAL XYZ fallback");
    // More points streamed than the scan headers announced.
    EXPECT_EQ(pdalFallbackProgressSentence(20000000, 19000000, 5, 0),
              "Exporting 99.9% | read=20M / 19M | kept=0M | parts=0 | method=PDAL XYZ fallback");
}

TEST(E57PdalFallbackExport, FailuresRemoveTheOutputAndReturnTheirMessage) {
    TempDir dir;
    TestScan s = ringScan("F", 210000);
    // A single NaN point is skipped and counted, not written.
    s.x[4] = std::numeric_limits<double>::quiet_NaN();
    const fs::path in = dir / "in.e57", out = dir / "out.e57", status = dir / "f.status.ini";
    testsupport::writeE57Source(in.string(), "{f}", {s});
    {
        SCOPED_TRACE("nothing kept");
        // The ring lies within about 13 m of the origin, so tile (500, 500) at size 1.0 holds no
        // point.
        const E57Run r = runFallback(in, out, TileSet{{500, 500}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error,
                  "PDAL streaming fallback produced zero output points (1 point dropped: "
                  "non-finite coordinates). Check tile indices / coarse tile size / selection "
                  "mode.");
        EXPECT_NE(r.console.find("[E57 PDAL STREAM] skipped_nonfinite_xyz=1"), std::string::npos);
        EXPECT_FALSE(fs::exists(out));
    }
    {
        SCOPED_TRACE("an input that cannot be read, after an earlier export");
        // An output file from an earlier run must also be gone after a failed run.
        testsupport::writeFile(out, "earlier export");
        EXPECT_FALSE(runFallback(dir / "missing.e57", out, {}).ok);
        EXPECT_FALSE(fs::exists(out));
    }
    {
        SCOPED_TRACE("the output is the input");
        const std::string bytes = testsupport::readFile(in);
        EXPECT_FALSE(runFallback(in, in, {}).ok);
        // Writing onto the input must fail without touching its bytes.
        EXPECT_EQ(testsupport::readFile(in), bytes);
    }
    {
        SCOPED_TRACE("a block the file cannot take");
        E57Run r;
        testing::internal::CaptureStderr();
        {
            // Scoped so the 64 KiB limit is lifted before the log and status are read. The first
            // 200000-point block does not fit under it.
            const testsupport::FileSizeLimit limit(64 * 1024);
            r = runFallback(in, out, {}, &status);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "E57 export failed while writing output file: " + out.string() +
                               " (File too large)");
        // The report, with the library's own text after it, stays in the log.
        const std::string report =
            "[E57 OUTPUT] write failed | output=" + out.string() +
            " | what=PDAL streaming WriteData3DData failed | output=" + out.string() +
            " | part=1 | keptPoints=200000 | totalRead=200001 | "
            "totalKept=200000 | selectedTiles=0 | selectedHeightRanges=0 | "
            "xyz=1 rgb=0 intensity=0 | bounds.min=(";
        const std::size_t at = log.find(report);
        ASSERT_NE(at, std::string::npos) << log;
        // A second " | what=" has to appear on the same log line, carrying the library's own
        // message.
        EXPECT_LT(log.find(" | what=", at + report.size()), log.find('\n', at)) << log;
        EXPECT_EQ(exporttest::readStatus(status).state, "Failed");
        EXPECT_FALSE(fs::exists(out));
    }
}
