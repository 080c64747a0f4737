#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/export_result.h"
#include "export/pending_output.h"
#include "points/tiles/selection_types.h"

// One photo-preserving E57 file per saved selection (always numbered, _vertical_01 ...): one
// pass over the source writes a geometry file per output, then each is merged with its photos
// straight into its final path. Writes no status.
bool exportPhotoMultiSplit(const std::string& inputPath, const std::string& outputPath,
                           const std::vector<SelectedHeightRange>& verticalSelections,
                           const std::vector<SavedTileSelection>& topSelections, double tileSize,
                           std::uint64_t inputTotalPoints, ExportResult* result,
                           std::string* error);

// Takes the lock that lets one photo export of an output run at a time, on the combined photo
// export's own working name ("<stem>_geom_tmp.e57" of the output path), before a photo split
// removes any earlier file: a split still writing keeps the files it finished. The file goes
// with the lock. Throws "Split export failed: ..." where that name is the input, a folder, or
// held by another export, or cannot be made (the output's folder is missing).
void lockPhotoSplitOutput(std::optional<WorkingFileLock>& lock, const std::string& inputPath,
                          const std::string& outputPath);
