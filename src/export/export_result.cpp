/*
 * Builds the text that route messages use for input left out of an export. Each nonzero count in a
 * DroppedInput adds one clause, in a fixed order and joined by "; ". zeroPointsText wraps that
 * text in parentheses between a head and a tail.
 */
#include "export/export_result.h"

std::string droppedInputNote(const DroppedInput& dropped) {
    std::string note;
    if (dropped.badLines != 0)
        note = std::to_string(dropped.badLines) + (dropped.badLines == 1 ? " line" : " lines") +
               " skipped: not read as points";
    // A zero count adds nothing, and "; " goes in only after an earlier clause, so one nonzero
    // count gives a single clause with no separator.
    const auto add = [&note](std::uint64_t points, const char* reason) {
        if (points == 0) return;
        if (!note.empty()) note += "; ";
        note +=
            std::to_string(points) + (points == 1 ? " point" : " points") + " dropped: " + reason;
    };
    add(dropped.nonFinitePoints, "non-finite coordinates");
    add(dropped.outsideGridPoints, "outside the tile grid");
    add(dropped.outsideLasRangePoints, "outside the LAS coordinate range");
    return note;
}

std::string zeroPointsText(const std::string& head, const DroppedInput& dropped,
                           const std::string& tail) {
    const std::string note = droppedInputNote(dropped);
    return note.empty() ? head + tail : head + " (" + note + ")" + tail;
}
