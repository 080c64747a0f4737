/*
 * Tests the shared export route contract: the checks and steps every route runs before, during and
 * after writing, each judged by the exact text a failure carries. A helper turns a step's
 * std::runtime_error into its message or a fixed "(no failure)" marker, so each expectation is one
 * string comparison. The tests cover tile-size validation, output folder creation, and refusal of
 * outputs that are the input or a folder. They also cover how a pending output picks, reuses and
 * sweeps working files, and selection compilation. The remaining tests cover progress cadence, how
 * runExportRoute fills its result, and write or open failures that keep the system's reason.
 */
#include "export/route_contract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <stdexcept>

#include "export/export_test_util.h"
#include "export/output_file.h"
#include "platform/file_io.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Runs the step and returns what() of any std::runtime_error it throws, or "(no failure)" when it
// returns normally; other exception types are not caught and reach the test itself.
std::string failureOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(RouteContract, TileSizeMustBePositive) {
    ExportJob job;
    // NaN is listed because every ordered comparison with it is false, so a check written only as
    // size <= 0 would let it through.
    for (double size : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        job.coarseTileSize = size;
        // The message prefix comes from the route words passed in; kLasToXyzWords yields "LAS
        // export".
        EXPECT_EQ(failureOf([&] { checkRouteTileSize(job, kLasToXyzWords); }),
                  "LAS export failed: coarse tile size must be > 0.");
    }
    // Any positive size passes, however small.
    job.coarseTileSize = 1e-9;
    EXPECT_EQ(failureOf([&] { checkRouteTileSize(job, kLasToE57Words); }), "(no failure)");
}

TEST(RouteContract, OutputFolderIsCreatedOrFailsWithTheSystemText) {
    TempDir dir;
    ExportJob job;
    job.inputE57Path = (dir / "in.las").string();
    job.outputE57Path = (dir / "a" / "b" / "out.xyz").string();
    // Both missing parent folders are made in one call; the repeated call shows that an existing
    // folder is no error.
    EXPECT_EQ(failureOf([&] { prepareRouteOutput(job, kXyzAsciiWords); }), "(no failure)");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_EQ(failureOf([&] { prepareRouteOutput(job, kXyzAsciiWords); }), "(no failure)");

    // A regular file standing where a parent folder must go makes folder creation fail.
    testsupport::writeFile(dir / "file", "x");
    job.outputE57Path = (dir / "file" / "sub" / "out.xyz").string();
    const std::string text = failureOf([&] { prepareRouteOutput(job, kSyntheticLasWords); });
    // Only the prefix is fixed; the rest is the system's reason, which varies by platform, so it
    // is checked only for being present.
    EXPECT_EQ(text.rfind("Cannot create synthetic LAS output folder: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Cannot create synthetic LAS output folder: ").size());

    job.outputE57Path = "bare-name.xyz";  // no parent: nothing to create
    EXPECT_EQ(failureOf([&] { prepareRouteOutput(job, kXyzAsciiWords); }), "(no failure)");
}

// An output that names the input, also through a link or another spelling of the path, would
// destroy the source; a folder at the output path is never replaced.
TEST(RouteContract, OutputThatIsTheInputOrAFolderIsRefused) {
    TempDir dir;
    const fs::path input = dir / "scan.las";
    testsupport::writeFile(input, "precious");
    fs::create_directory(dir / "sub");
    fs::create_symlink(input, dir / "link.las");
    fs::create_hard_link(input, dir / "hard.las");
    ExportJob job;
    job.inputE57Path = input.string();
    // Each of the four paths names the input's file without being the same string: itself, a
    // symbolic link, a hard link and a detour through sub/..
    for (const fs::path& out :
         {input, dir / "link.las", dir / "hard.las", dir / "sub" / ".." / "scan.las"}) {
        job.outputE57Path = out.string();
        // The message repeats the output path as given, not its resolved form.
        EXPECT_EQ(failureOf([&] { prepareRouteOutput(job, kLasBinaryWords); }),
                  "LAS binary export failed: the output file is the input file: " + out.string());
        // An output that keeps the file at its path until it is replaced refuses the same.
        EXPECT_EQ(failureOf([&] {
                      // Constructing the temporary is enough: the refusal comes from the
                      // constructor.
                      PendingOutput(input.string(), out.string(), kSplitOutputWords, {},
                                    OldOutput::Replace);
                  }),
                  "Split export failed: the output file is the input file: " + out.string());
    }
    // A fixed temporary name that is the input is refused as well.
    EXPECT_EQ(failureOf([&] {
                  // The fourth argument is a fixed working name, here equal to the input.
                  PendingOutput(input.string(), (dir / "out.e57").string(), kE57OutputWords,
                                input.string());
              }),
              "E57 export failed: the output file is the input file: " + input.string());
    EXPECT_EQ(testsupport::readFile(input), "precious");
    // The next working names: one a live writer holds (our process id in another pid namespace)
    // stays its own, and one that nobody holds (a dead holder of our id) is taken over.
    {
        const PendingOutput first(input.string(), (dir / "out.e57").string(), kE57OutputWords);
        const std::string name = first.temporaryPath();
        // Working names end in "-<n>.tmp"; for a name ending "-1.tmp", substr(dash) is "1.tmp",
        // stoi stops at the dot, and numbered(1) yields the same name ending "-2.tmp".
        const std::size_t dash = name.rfind('-') + 1;
        const auto numbered = [&](int step) {
            return name.substr(0, dash) + std::to_string(std::stoi(name.substr(dash)) + step) +
                   ".tmp";
        };
        testsupport::writeFile(numbered(1), "live");
        testsupport::writeFile(numbered(2), "dead");
        platform::File writer;
        // The exclusive lock on the n+1 file is what marks it as held by a live writer.
        ASSERT_TRUE(writer.openExistingLockable(numbered(1)) && writer.tryLockExclusive());
        // first is still alive, so its name is taken; the locked n+1 name is skipped and the
        // unlocked n+2 one is reused and emptied.
        const PendingOutput second(input.string(), (dir / "out.e57").string(), kE57OutputWords);
        EXPECT_EQ(second.temporaryPath(), numbered(2));
        EXPECT_EQ(testsupport::readFile(numbered(1)), "live");
        EXPECT_EQ(testsupport::readFile(numbered(2)), "");
        // A new export of the output clears such a file too, and keeps the held one.
        testsupport::writeFile(numbered(3), "dead");
        // Sweeps the output's unlocked working files and leaves the locked one.
        removeOldOutputs(input.string(), {(dir / "out.e57").string()}, "E57 export");
        EXPECT_FALSE(fs::exists(numbered(3)));
        EXPECT_TRUE(fs::exists(numbered(1)));
    }
    // A refused export removes nothing, a dead writer's working file of its output neither.
    job.outputE57Path = (dir / "sub").string();
    const fs::path dead =
        dir / ("sub.unfinished-" + std::to_string(exporttest::goneProcessId()) + "-1.tmp");
    testsupport::writeFile(dead, "dead");
    EXPECT_EQ(failureOf([&] { prepareRouteOutput(job, kLasBinaryWords); }),
              "LAS binary export failed: the output path is a folder: " + job.outputE57Path);
    EXPECT_EQ(failureOf([&] {
                  PendingOutput(input.string(), job.outputE57Path, kSplitOutputWords, {},
                                OldOutput::Replace);
              }),
              "Split export failed: the output path is a folder: " + job.outputE57Path);
    // The refusal comes before any sweep, so both the folder and the dead working file survive.
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_TRUE(fs::exists(dead));
    // Another run's finished file stays until this one's is moved onto it.
    const fs::path kept = dir / "out_top_01.e57";
    testsupport::writeFile(kept, "another run's");
    // With OldOutput::Replace the existing file stays in place at construction.
    PendingOutput replacing(input.string(), kept.string(), kSplitOutputWords, {},
                            OldOutput::Replace);
    EXPECT_EQ(testsupport::readFile(kept), "another run's");
    testsupport::writeFile(replacing.temporaryPath(), "ours");
    // publish moves the working file onto the output path.
    replacing.publish();
    EXPECT_EQ(testsupport::readFile(kept), "ours");
}

TEST(RouteContract, SelectionMustHoldSomething) {
    ExportJob job;
    EXPECT_EQ(failureOf([&] { compileRouteSelection(job, kLasToE57Words); }),
              "LAS -> E57 export failed: no selected tiles or height ranges.");
    job.savedTileSelections.push_back({});  // an empty saved selection counts as none
    EXPECT_EQ(failureOf([&] { compileRouteSelection(job, kLasToE57Words); }),
              "LAS -> E57 export failed: no selected tiles or height ranges.");
    job.selectedCoarseTiles.insert({1, 2});
    // One selected coarse tile is enough and comes through in selectedTiles.
    EXPECT_EQ(compileRouteSelection(job, kLasToE57Words).selectedTiles.size(), 1u);
}

TEST(RouteContract, ProgressCadence) {
    RouteProgressCadence cadence;
    EXPECT_FALSE(cadence.due(4999999));
    EXPECT_TRUE(cadence.due(5000000));
    EXPECT_FALSE(cadence.due(5000001));
    EXPECT_FALSE(cadence.due(9999999));
    EXPECT_TRUE(cadence.due(10000003));  // at least 5,000,000 after the last report
    // The step counts from the last reported value, not from multiples: 15,000,002 - 10,000,003 =
    // 4,999,999 is one short, while 15,000,003 reaches 5,000,000.
    EXPECT_FALSE(cadence.due(15000002));
    EXPECT_TRUE(cadence.due(15000003));
}

TEST(RouteContract, SuccessResetsAndFillsTheResult) {
    TempDir dir;
    ExportJob job;
    job.outputE57Path = (dir / "out.xyz").string();
    job.outputAreaM2 = 42.5;
    // 3 * 1048576 / 2 = 1,572,864 bytes, which over 1,048,576 bytes per MB gives exactly 1.5.
    testsupport::writeFile(job.outputE57Path, std::string(3 * 1048576 / 2, 'x'));
    ExportResult result;
    result.errorMessage = "stale";
    result.success = false;
    std::string error = "untouched";
    // On success the stale message is cleared, skipped is read minus written (10 - 4 = 6), and the
    // error string keeps its text.
    EXPECT_TRUE(runExportRoute(job, &result, &error, [] { return RouteCounts{10, 4, true}; }));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.inputPoints, 10u);
    EXPECT_EQ(result.writtenPoints, 4u);
    EXPECT_EQ(result.skippedPoints, 6u);
    EXPECT_DOUBLE_EQ(result.outputAreaM2, 42.5);
    EXPECT_DOUBLE_EQ(result.outputSizeMB, 1.5);
    EXPECT_EQ(result.outputPath, job.outputE57Path);
    EXPECT_TRUE(result.errorMessage.empty());
    EXPECT_EQ(error, "untouched");

    EXPECT_TRUE(runExportRoute(job, &result, nullptr, [] { return RouteCounts{3, 5, true}; }));
    EXPECT_EQ(result.skippedPoints, 0u);  // more written than read
    // With the third count field false, written and skipped both stay zero although 3 and 2 were
    // given.
    EXPECT_TRUE(runExportRoute(job, &result, nullptr, [] { return RouteCounts{3, 2, false}; }));
    EXPECT_EQ(result.writtenPoints, 0u);
    EXPECT_EQ(result.skippedPoints, 0u);

    job.outputE57Path = (dir / "missing.xyz").string();
    // A null result pointer is accepted, and a missing output file reports size 0 instead of
    // failing.
    EXPECT_TRUE(runExportRoute(job, nullptr, nullptr, [] { return RouteCounts{}; }));
    EXPECT_TRUE(runExportRoute(job, &result, nullptr, [] { return RouteCounts{}; }));
    EXPECT_EQ(result.outputSizeMB, 0.0);
}

TEST(RouteContract, StandardExceptionsFailTheRouteOthersPassOn) {
    ExportJob job;
    ExportResult result;
    result.inputPoints = 7;
    std::string error;
    // failExportRoute throws, so the lambda never returns; the route returns false and copies the
    // text into both the result and the error string.
    EXPECT_FALSE(
        runExportRoute(job, &result, &error, []() -> RouteCounts { failExportRoute("broken"); }));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errorMessage, "broken");
    EXPECT_EQ(result.inputPoints, 7u);  // only the flag and the message change
    EXPECT_EQ(error, "broken");
    EXPECT_FALSE(
        runExportRoute(job, nullptr, nullptr, []() -> RouteCounts { throw std::bad_alloc(); }));
    // A thrown int is no std::exception and passes through runExportRoute unchanged.
    EXPECT_THROW(runExportRoute(job, &result, &error, []() -> RouteCounts { throw 42; }), int);
}

TEST(RouteContract, OutputFailuresNameTheFileAndTheReason) {
    TempDir dir;
    const std::string full = (dir / "full").string();
    // Where makeFullDevice cannot provide such a device, this part is skipped without a failure.
    if (testsupport::makeFullDevice(full)) {
        OutputFile out;
        ASSERT_TRUE(out.open(full));
        out.write("x", 1);
        // The check after the write still passes; the refusal shows only after close, with the
        // system's reason appended in brackets.
        EXPECT_EQ(failureOf([&] { checkRouteOutput(out, kXyzAsciiWords); }), "(no failure)");
        out.close();
        EXPECT_EQ(failureOf([&] { checkRouteOutput(out, kXyzAsciiWords); }),
                  "XYZ ASCII export failed while writing output file: " + full +
                      " (No space left on device)");
    }

    ExportJob job;
    job.outputE57Path = (dir / "x.xyz").string();
    // Preparing succeeds and returns a pending output whose working file already exists.
    PendingOutput output = prepareRouteOutput(job, kXyzAsciiWords);
    // The temporary file, made and locked with the output, is replaced by a folder.
    fs::remove(output.temporaryPath());
    fs::create_directory(output.temporaryPath());
    OutputFile blocked;
    // The message names the job's output path, not the working path actually opened, followed by
    // the system's reason.
    EXPECT_EQ(failureOf([&] { openRouteOutput(blocked, output, "Cannot open output XYZ file: "); }),
              "Cannot open output XYZ file: " + job.outputE57Path + " (Is a directory)");
    fs::remove(output.temporaryPath());
}

}  // namespace
