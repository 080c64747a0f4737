/*
 * Entry points for split export, which writes one file per saved vertical or top selection, plus
 * the naming, sweeping and locking rules those files share. exportSplitSelections() removes
 * earlier split files, or leaves that to the photo split, and refuses empty or unsupported
 * requests. It then hands off to the photo split, to the native E57 export run once per output, or
 * to the single-pass XYZ split. isNumberedSplitName() accepts a name only when
 * makeSplitOutputPath() regenerates it exactly, which lets earlierSplitOutputs() and
 * mayBeExportFile() recognise an earlier split's files. A lock on the unnumbered output's geometry
 * working file must be held before earlier files are swept.
 */
#include "export/split_export.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "export/e57_native_export.h"
#include "export/e57_output_writer.h"
#include "export/e57_route_support.h"
#include "export/output_naming.h"
#include "export/pending_output.h"
#include "export/photo_split_export.h"
#include "export/route_contract.h"
#include "export/xyz_split_export.h"
#include "points/input/e57_input_check.h"
#include "points/input/exception_text.h"
#include "points/input/text_utils.h"
#include "points/job/export_status.h"

namespace fs = std::filesystem;

namespace {

// Standard exceptions become a false result with their text; others leave to the caller.
template <class Body>
bool runSplitEntry(ExportResult* result, std::string* error, Body&& body) {
    // Unlike runExportRoute(), body() returns its own success, so a failure reported by returning
    // false passes through unchanged.
    try {
        return body();
    } catch (const std::exception& e) {
        fillRouteFailure(result, error, exceptionText(e).c_str());
        return false;
    }
}

void writeNativeSplitStatus(const fs::path* statusPath, std::uint64_t outputNumber,
                            std::uint64_t outputCount, const std::string& selectionLabel) {
    if (!statusPath) return;
    writeExportStatusFile(*statusPath, "Running",
                          "Native E57 split export | output " + std::to_string(outputNumber) +
                              " / " + std::to_string(outputCount) + " | " + selectionLabel);
}

// A failed output's text followed by which of the split's outputs failed, in the words the XYZ
// split uses, unless the text names that output already.
std::string whichOutput(const std::string& text, const char* kind, std::uint64_t number,
                        const std::string& path) {
    // Only our own words name the output so; the library's name its working file after it.
    if (text.find(": " + path + " (") != std::string::npos) return text;
    // For example, "Native split top-view export failed." for top 2 of out.e57 becomes "Native
    // split top-view export failed. | top #2 | output=out_top_02.e57".
    return text + " | " + kind + " #" + std::to_string(number) + " | output=" + path;
}

// E57 input: the native export once per output, each with that output's selection alone (the
// entry has removed every old output, none of them the input, before). Each output replaces a
// file at its name only with its finished one: another run of the same split may have put it
// there since. A failed output is returned, not raised, and leaves the result's errorMessage
// empty.
bool exportNativeSplit(const std::string& inputPath, const std::string& outputPath,
                       const std::vector<SelectedHeightRange>& verticalSelections,
                       const std::vector<SavedTileSelection>& topSelections,
                       const TileCountMap& tileCounts, double tileSize,
                       std::uint64_t inputTotalPoints, ExportResult* result, std::string* error,
                       const fs::path* statusPath, bool exportColour) {
    // Reset at the start; success is set only after every output has been written.
    if (result) {
        *result = ExportResult{};
        result->inputPoints = inputTotalPoints;
        result->outputPath = outputPath;
    }
    const std::uint64_t outputCount = verticalSelections.size() + topSelections.size();
    // A single selection writes to the output path itself, with no number.
    const SplitOutputNaming naming{outputCount == 1, outputPath, fs::path(outputPath)};
    // An input that cannot be read is no one output's failure.
    requireRegularE57Input(inputPath);

    std::uint64_t done = 0;
    double totalMB = 0.0;
    std::uint64_t writtenEstimate = 0;
    // Every output reads the whole input, so each meets the same non-finite points.
    std::uint64_t nonFinite = 0;
    // Outputs run in order, and the first failure stops the split; outputs finished before it keep
    // their files.
    for (std::uint64_t i = 1; i <= verticalSelections.size(); ++i) {
        const SelectedHeightRange& selection = verticalSelections[i - 1];
        const std::string path = makeSplitOutputPath(naming, "vertical", i);
        std::cout << "[NATIVE SPLIT] vertical #" << i << " | output=" << path
                  << " | tiles=" << selection.tiles.size() << " | zMin=" << selection.zMin
                  << " | zMax=" << selection.zMax << "\n";
        writeNativeSplitStatus(statusPath, done + 1, outputCount, "vertical #" + std::to_string(i));
        std::string nativeError;
        std::string method;
        // Each vertical output passes its one height range with an empty tile set.
        const std::vector<SelectedHeightRange> ranges{selection};
        std::uint64_t outputNonFinite = 0;
        if (!exportE57Native(inputPath, path, TileSet{}, ranges, tileSize, &nativeError, &method,
                             statusPath, exportColour, &outputNonFinite, OldOutput::Replace,
                             kSplitOutputWords)) {
            if (error)
                *error = whichOutput(
                    nativeError.empty() ? "Native split vertical export failed." : nativeError,
                    "vertical", i, path);
            return false;
        }
        nonFinite = std::max(nonFinite, outputNonFinite);
        totalMB += fileSizeMB(path);
        ++done;
    }
    for (std::uint64_t j = 1; j <= topSelections.size(); ++j) {
        const std::string path = makeSplitOutputPath(naming, "top", j);
        TileSet tiles;
        // Set before inserting, so rehashing during the insert keeps at most one tile per bucket
        // on average.
        tiles.max_load_factor(1.0f);
        tiles.insert(topSelections[j - 1].tiles.begin(), topSelections[j - 1].tiles.end());
        std::cout << "[NATIVE SPLIT] top #" << j << " | output=" << path
                  << " | tiles=" << tiles.size() << "\n";
        writeNativeSplitStatus(statusPath, done + 1, outputCount, "top #" + std::to_string(j));
        std::string nativeError;
        std::string method;
        std::uint64_t outputNonFinite = 0;
        if (!exportE57Native(inputPath, path, tiles, {}, tileSize, &nativeError, &method,
                             statusPath, exportColour, &outputNonFinite, OldOutput::Replace,
                             kSplitOutputWords)) {
            if (error)
                *error = whichOutput(
                    nativeError.empty() ? "Native split top-view export failed." : nativeError,
                    "top", j, path);
            return false;
        }
        nonFinite = std::max(nonFinite, outputNonFinite);
        totalMB += fileSizeMB(path);
        // The written count is an estimate built only from top outputs' per-tile counts. Vertical
        // outputs add nothing, and a tile missing from tileCounts adds 0.
        for (const TileIndex& tile : tiles) {
            const auto it = tileCounts.find(tile);
            if (it != tileCounts.end()) writtenEstimate += it->second;
        }
        ++done;
    }

    if (result) {
        result->success = true;
        result->outputPath = outputPath;
        result->writtenPoints = writtenEstimate;
        result->nonFinitePoints = nonFinite;
        result->outputSizeMB = totalMB;
    }
    if (statusPath)
        writeExportStatusFile(*statusPath, "Running",
                              "Exporting 100.0% | native E57 split export completed");
    std::cout << "[NATIVE SPLIT] completed | outputs=" << done << " | totalOutputSizeMB=" << totalMB
              << "\n";
    return true;
}

}  // namespace

std::string makeSplitOutputPath(const SplitOutputNaming& naming, const char* kind,
                                std::uint64_t number) {
    // A single non-photo output keeps the given text unchanged. Otherwise the number is padded to
    // two digits and placed between stem and extension in the same folder: scan.e57 with top 3
    // gives scan_top_03.e57, and 100 gives scan_top_100.e57.
    if (naming.oneOutput) return naming.outputText;
    std::string digits = std::to_string(number);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    const fs::path name = naming.outputPath.stem().string() + "_" + kind + "_" + digits +
                          naming.outputPath.extension().string();
    return (naming.outputPath.parent_path() / name).string();
}

std::vector<std::string> splitOutputPaths(const std::string& outputPath, std::size_t verticalCount,
                                          std::size_t topCount, bool photo) {
    const std::size_t count = verticalCount + topCount;
    // With no selections the result is still one path, the output itself, so callers can use
    // front(); the photo split's lock does.
    if (count == 0) return {outputPath};
    // The photo split numbers even a single output, so scan.e57 with one vertical gives
    // scan_vertical_01.e57.
    const SplitOutputNaming naming{count == 1 && !photo, outputPath, fs::path(outputPath)};
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::size_t i = 1; i <= verticalCount; ++i)
        paths.push_back(makeSplitOutputPath(naming, "vertical", i));
    for (std::size_t j = 1; j <= topCount; ++j)
        paths.push_back(makeSplitOutputPath(naming, "top", j));
    return paths;
}

namespace {

// True when `name` is one that makeSplitOutputPath() gives for some kind and number: "_top_01",
// "_top_100", never "_top_00" or "_top_001".
bool isNumberedSplitName(const SplitOutputNaming& naming, const std::string& name) {
    const std::string stem = naming.outputPath.stem().string() + "_";
    const std::string extension = naming.outputPath.extension().string();
    // Rejects a name that does not start with the stem and an underscore, does not end with the
    // output's extension, or has nothing in between.
    if (name.size() <= stem.size() + extension.size() || name.compare(0, stem.size(), stem) ||
        name.compare(name.size() - extension.size(), extension.size(), extension))
        return false;
    const std::string middle = name.substr(stem.size());
    // digits is where the extension starts within middle, that is, the length of kind, underscore
    // and number. For scan_vertical_07.e57, middle is vertical_07.e57 and digits is 11.
    const std::size_t digits = middle.size() - extension.size();
    for (const char* kind : {"vertical", "top"}) {
        // from skips the kind and its underscore (9 for vertical), which leaves 07 in that
        // example.
        const std::size_t from = std::char_traits<char>::length(kind) + 1;
        // At most 18 digits are taken, and any such number fits std::stoull's 64 bits.
        if (middle.rfind(std::string(kind) + "_", 0) != 0 || digits <= from || digits - from > 18 ||
            !std::all_of(middle.begin() + from, middle.begin() + digits,
                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::uint64_t number = std::stoull(middle.substr(from, digits - from));
        // Regenerating the name rejects what the padding would not make: _top_001 parses to 1,
        // which makes _top_01, so it fails to match. Number 0 is refused outright.
        if (number != 0 && fs::path(makeSplitOutputPath(naming, kind, number)).filename() == name)
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> earlierSplitOutputs(const std::string& outputPath) {
    // Numbering is forced; otherwise makeSplitOutputPath() would hand back the output text and no
    // numbered name could match.
    const SplitOutputNaming naming{false, outputPath, fs::path(outputPath)};
    const fs::path folder = naming.outputPath.parent_path();
    std::vector<std::string> found;
    std::error_code ec;
    // A missing or unreadable folder, or an error while listing, ends the search with whatever was
    // found so far.
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // A writer killed before its output was finished leaves only its working file.
        if (isWorkingFileName(name)) name.resize(name.rfind(".unfinished-"));
        // A working file and its finished file map to the same path here; removeOldSplitOutputs()
        // keeps only the first of such duplicates.
        if (isNumberedSplitName(naming, name)) found.push_back((folder / name).string());
    }
    return found;
}

// True only for a file in the output's folder (compared after resolving links and relative parts)
// whose name fits one of three patterns. It must be a numbered split name, a working file name, or
// end in _geom_tmp or _with_photos_tmp once the output's extension is removed. An error resolving
// the folders gives false.
bool mayBeExportFile(const std::string& outputPath, const std::string& path) {
    const fs::path output(outputPath);
    const fs::path candidate(path);
    std::error_code ec;
    const fs::path here = fs::weakly_canonical(fs::absolute(output.parent_path(), ec), ec);
    const fs::path there = fs::weakly_canonical(fs::absolute(candidate.parent_path(), ec), ec);
    if (ec || here != there) return false;
    std::string name = candidate.filename().string();
    if (isNumberedSplitName({false, outputPath, output}, name) || isWorkingFileName(name))
        return true;
    const std::string extension = output.extension().string();
    // For out.e57, out_top_01_geom_tmp.e57 loses .e57 and then ends in _geom_tmp.
    if (!extension.empty() && name.ends_with(extension))
        name.resize(name.size() - extension.size());
    return name.ends_with("_geom_tmp") || name.ends_with("_with_photos_tmp");
}

void removeOldSplitOutputs(const std::string& inputPath, const std::string& outputPath,
                           std::size_t verticalCount, std::size_t topCount, bool photo,
                           bool sweepEarlier, OldOutput old) {
    // Numbered outputs would be written beside a folder, device or pipe named as the output.
    std::error_code statusError;
    // An error reading the status counts as no file there, so only an existing folder or
    // non-regular file refuses.
    const fs::file_status status = fs::status(outputPath, statusError);
    const std::string refusal = std::string(kSplitOutputWords.prefix) + " failed: the output path ";
    if (fs::is_directory(status)) failExportRoute(refusal + "is a folder: " + outputPath);
    if (fs::exists(status) && !fs::is_regular_file(status))
        failExportRoute(refusal + "is not a regular file: " + outputPath);
    std::vector<std::string> paths = splitOutputPaths(outputPath, verticalCount, topCount, photo);
    // The photo split's working files would overwrite an input found there.
    if (photo)
        for (const std::string& path : paths)
            for (const std::string& working :
                 {makeGeometryTempPath(path), makeWithPhotosTempPath(path)})
                refuseOutputOnInput(inputPath, working, kSplitOutputWords.prefix);
    // A split by export mode owns every numbered name of its output and the lone output: an
    // earlier split with more selections, or with one, leaves none of its files beside this
    // one's, nor their dead writers' working files. Those this run does not write are left as
    // they are when they are not regular files (folders, devices, pipes, links to nothing) or
    // the input.
    std::vector<std::string> earlier;
    if (sweepEarlier) {
        earlier = earlierSplitOutputs(outputPath);
        earlier.push_back(outputPath);
    }
    // An earlier file is added only when this run does not already write it, nothing or a regular
    // file is there, and it is not the input. Because each addition goes into paths, a second copy
    // of the same path is skipped.
    for (std::string& path : earlier) {
        std::error_code ec;
        const bool nothingThere = !fs::exists(fs::symlink_status(path, ec));
        if (std::find(paths.begin(), paths.end(), path) == paths.end() &&
            (nothingThere || fs::is_regular_file(fs::status(path, ec))) &&
            !fs::equivalent(fs::path(inputPath), fs::path(path), ec))
            paths.push_back(std::move(path));
    }
    // old decides how the listed files are treated. Callers shown here pass OldOutput::Replace for
    // a pass made before the lock is held, and the default otherwise.
    removeOldRegularOutputs(inputPath, paths, kSplitOutputWords.prefix, old);
}

bool lockSplitOutput(std::optional<WorkingFileLock>& lock, const std::string& inputPath,
                     const std::string& outputPath, const std::string& firstOutput, bool writes) {
    const std::string path = makeGeometryTempPath(outputPath);
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    // Without the folder, no earlier split file can be there and no lock is taken; false tells the
    // caller to skip the sweep.
    if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) return false;
    refuseOutputOnInput(inputPath, path, kSplitOutputWords.prefix);
    try {
        // The lock is taken inside the creation callback. A refusal is passed on only when this
        // run is going to write; otherwise it just means no lock and no sweep.
        createE57WorkingFile(path, {kSplitOutputWords.prefix, firstOutput}, [&] {
            lock.emplace(path, kSplitOutputWords.prefix, outputPath, true);
        });
    } catch (const E57OutputRefusal&) {
        if (writes) throw;
        return false;
    }
    return true;
}

void removeOldSplitOutputsLocked(std::optional<WorkingFileLock>& lock, const std::string& inputPath,
                                 const std::string& outputPath, std::size_t verticalCount,
                                 std::size_t topCount, bool photo, bool sweepEarlier, bool writes) {
    const std::vector<std::string> paths =
        splitOutputPaths(outputPath, verticalCount, topCount, photo);
    // A single file of one combined output is not a split's: the last export to finish wins.
    if (!sweepEarlier && paths.size() < 2) {
        removeOldSplitOutputs(inputPath, outputPath, verticalCount, topCount, photo, sweepEarlier);
        return;
    }
    removeOldSplitOutputs(inputPath, outputPath, verticalCount, topCount, photo, sweepEarlier,
                          OldOutput::Replace);
    // The folder is created before locking only when this run writes, since lockSplitOutput()
    // takes no lock in a missing folder; a refused request makes no folder.
    if (writes) createOutputFolder(outputPath, kSplitOutputWords);
    // The sweep of earlier files runs only while the lock is held.
    if (lockSplitOutput(lock, inputPath, outputPath, paths.front(), writes))
        removeOldSplitOutputs(inputPath, outputPath, verticalCount, topCount, photo, sweepEarlier);
}

bool exportSplitSelections(const std::string& inputPath, const std::string& outputPath,
                           const std::vector<SelectedHeightRange>& verticalSelections,
                           const std::vector<SavedTileSelection>& topSelections,
                           const TileCountMap& tileCounts, double tileSize,
                           std::uint64_t inputTotalPoints, bool photo, ExportResult* result,
                           std::string* error, const std::filesystem::path* statusPath,
                           bool exportColour, bool sweepEarlier) {
    // Held until the split returns, also when it fails.
    std::optional<WorkingFileLock> lock;
    // lock lives outside the lambda and runSplitEntry(), so it stays held through all output
    // writing and until the return.
    return runSplitEntry(result, error, [&] {
        const bool none = verticalSelections.empty() && topSelections.empty();
        const bool xyzInput = hasXyzExtension(inputPath);
        const bool e57Input = hasE57Extension(inputPath);
        // Before any refusal: a refused or failed split leaves no file of an earlier one. The
        // photo split removes them itself, once it holds its outputs' locks.
        if (!(photo && e57Input && !none))
            removeOldSplitOutputsLocked(lock, inputPath, outputPath, verticalSelections.size(),
                                        topSelections.size(), photo, sweepEarlier,
                                        !none && (xyzInput || e57Input) && !photo);
        // Refusals come after the sweep, in this order: no selection, unsupported input type,
        // photo with XYZ input.
        if (none)
            failExportRoute("Split export requires at least one saved vertical or top selection.");
        if (!xyzInput && !e57Input)
            failExportRoute("Split export supports only .e57 and .xyz input files.");
        if (photo) {
            if (xyzInput)
                failExportRoute(
                    "Photo third-pass export is not supported for XYZ input. Disable photo "
                    "preservation for XYZ files.");
            return exportPhotoMultiSplit(inputPath, outputPath, verticalSelections, topSelections,
                                         tileSize, inputTotalPoints, result, error);
        }
        if (e57Input)
            return exportNativeSplit(inputPath, outputPath, verticalSelections, topSelections,
                                     tileCounts, tileSize, inputTotalPoints, result, error,
                                     statusPath, exportColour);
        // It returns nothing, so reaching the next line counts as success; any standard exception
        // it throws becomes a false result in runSplitEntry().
        exportXyzSinglePassSplit(inputPath, outputPath, verticalSelections, topSelections, tileSize,
                                 inputTotalPoints, result, statusPath, exportColour);
        return true;
    });
}

bool exportSplitVertical(const std::string& inputPath, const std::string& outputPath,
                         const std::vector<SelectedHeightRange>& verticalSelections,
                         double tileSize, std::uint64_t inputTotalPoints, double outputAreaM2,
                         const TileCountMap& tileCounts, bool photo, ExportResult* result,
                         std::string* error, bool exportColour) {
    return runSplitEntry(result, error, [&] {
        // The photo path calls exportPhotoMultiSplit() directly, skipping
        // exportSplitSelections()'s input-type checks; the other path passes photo as false.
        const bool ok = photo ? exportPhotoMultiSplit(inputPath, outputPath, verticalSelections, {},
                                                      tileSize, inputTotalPoints, result, error)
                              : exportSplitSelections(inputPath, outputPath, verticalSelections, {},
                                                      tileCounts, tileSize, inputTotalPoints, false,
                                                      result, error, nullptr, exportColour);
        // Set after the inner call has filled the result, and only on success.
        if (ok && result) result->outputAreaM2 = outputAreaM2;
        return ok;
    });
}

bool exportSplitTop(const std::string& inputPath, const std::string& outputPath,
                    const std::vector<SavedTileSelection>& topSelections, double tileSize,
                    std::uint64_t inputTotalPoints, double outputAreaM2,
                    const TileCountMap& tileCounts, bool photo, ExportResult* result,
                    std::string* error, bool exportColour) {
    return runSplitEntry(result, error, [&] {
        const bool ok = photo ? exportPhotoMultiSplit(inputPath, outputPath, {}, topSelections,
                                                      tileSize, inputTotalPoints, result, error)
                              : exportSplitSelections(inputPath, outputPath, {}, topSelections,
                                                      tileCounts, tileSize, inputTotalPoints, false,
                                                      result, error, nullptr, exportColour);
        // As in exportSplitVertical(), the area is added only after a successful inner call.
        if (ok && result) result->outputAreaM2 = outputAreaM2;
        return ok;
    });
}
