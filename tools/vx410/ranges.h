// Picture selections on the command line: "N", "N-M", "N,M,...", mixes such
// as "1-3,7", and "all".
#pragma once

#include <string>
#include <vector>

namespace vx410tool {

// The numbers `text` names among pictures 1..count, in the order given, each
// once. False with a message for a malformed selection, a reversed range or
// a number the camera does not hold. "all" with no pictures is an empty list.
bool ParsePictureSelection(const std::string& text, int count, std::vector<int>* numbers, std::string* error);

}  // namespace vx410tool
