// Helpers the fpx commands share: element paths, names for people, opening
// compound files with readable failure reasons.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/storage/ole_error.h"
#include "toolkit/storage/ole_storage.h"

// Splits "/A/B" into its decoded element names ("\xHH" is the byte HH, "\\" a
// backslash). Answers false with a reason for a malformed path.
bool FpxSplitPath(const std::string& path, std::vector<std::string>& names, std::string& reason);
// A name or path for a table: control bytes as \xHH, backslashes doubled.
std::string FpxDisplay(const std::string& name);
// "{XXXXXXXX-...}" upper-case.
std::string FpxGuid(const GUID& guid);
// The first line of an error's message, or a fallback.
std::string FpxReason(const PYXOLEError* error, const char* fallback);

struct FpxStorageDeleter {
  void operator()(PYXOLEStorage* s) const { delete s; }
};
using FpxStoragePtr = std::unique_ptr<PYXOLEStorage, FpxStorageDeleter>;

// Opens a compound file read-only; on failure answers null and the reason in
// the one classification of bad input (input_check.h), "damaged (what)" when
// the container layer refuses a file that looked whole.
FpxStoragePtr FpxOpenFile(const std::string& file, std::string& reason);

// The FlashPix class identifiers: of an image view and of a plain image.
bool FpxIsViewClass(const GUID& clsid);
bool FpxIsImageClass(const GUID& clsid);
