// One classification of a bad input file for every fpx command that reads a
// compound file: "not found", "is a directory", "empty", "not a compound file
// (it is a JPEG picture)", "truncated (N of M bytes)". A file that passes is
// a whole compound file; what the toolkit then finds wrong is "not FlashPix"
// or "damaged (what)".
#pragma once

#include <string>

// False with the reason when the file cannot be a whole compound file.
bool FpxCheckCompoundInput(const std::string& path, std::string& reason);
