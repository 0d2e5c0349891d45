// Output file name patterns: literal text with
//   %n  picture number (%3n: at least three digits, zero-padded)
//   %N  the camera's name for the picture, without its extension
//   %f  extension of what is written: bmp, or the camera's jpg / fpx
//   %Y %y %m %d %H %M %S  capture date and time (year, two-digit year,
//       month, day, hour, minute, second)
//   %%  a percent sign
#pragma once

#include <string>

namespace vx410tool {

struct PictureFacts {
  int number = 0;
  std::string name;       // camera's picture name without extension
  std::string extension;  // bmp, jpg or fpx
  // Capture time as the camera's clock read it; all zero when unknown.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// False with a message for an unknown or unfinished % sequence, or an empty
// pattern.
bool CheckPattern(const std::string& pattern, std::string* error);

// Expands a pattern that passed CheckPattern. Substituted values never add
// a '/' (a camera name cannot choose a directory); "." and ".." are not
// produced as whole names.
std::string ExpandPattern(const std::string& pattern, const PictureFacts& facts);

}  // namespace vx410tool
