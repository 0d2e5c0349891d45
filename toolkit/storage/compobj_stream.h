// The CompObj stream of a storage ("\1CompObj"): class identifier, user type,
// clipboard-format text and program identifier, in 8-bit and UTF-16 forms.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "toolkit/storage/ole_stream.h"

class PYXOLECompObjStream : public PYXOLEFileStream {
 public:
  static constexpr ULONG kUnicodeMarker = 0x71B239F4;
  static constexpr ULONG kVersion = 0x00000A03;

  PYXOLECompObjStream(PYXOLEStorage* storage, IStream* stream);
  // Nothing is written until Commit.
  PYXOLECompObjStream(PYXOLEStorage* storage, IStream* stream, const GUID& clsid, const char* programId,
                      const char* userType, PYXOLEError*& error);
  // Reads the stream; the program identifier and user type come back as new
  // copies (delete[]), null when the field is empty.
  PYXOLECompObjStream(PYXOLEStorage* storage, IStream* stream, GUID* clsid, char*& programId, char*& userType,
                      PYXOLEError*& error);
  ~PYXOLECompObjStream() override;

  // Writes the whole stream from offset 0 and commits it: 0 on success, else 1 and the error.
  int Commit(PYXOLEError*& error);

  virtual void SetCLSID(const GUID& clsid) { clsid_ = clsid; }
  virtual void GetCLSID(GUID& clsid) { clsid = clsid_; }
  virtual void SetProgramID(const unsigned short* programId);
  virtual void SetProgramID(const char* programId);
  // Getters hand out new copies (delete[]); the empty string when none is held.
  virtual void GetProgramID(unsigned short*& programId);
  virtual void GetProgramID(char*& programId);
  virtual void SetUserType(const unsigned short* userType);
  virtual void SetUserType(const char* userType);
  virtual void GetUserType(unsigned short*& userType);
  virtual void GetUserType(char*& userType);

 private:
  using Wide = std::vector<unsigned short>;  // without the terminator
  PYXOLEError* ReadAll(GUID* clsid, char*& programId, char*& userType);
  int ReadNarrow(std::optional<std::string>& out, LONG end);
  int ReadWide(std::optional<Wide>& out, LONG end);
  int WriteWide(const std::optional<Wide>& wide, const std::optional<std::string>& narrow);

  GUID clsid_ = GUID_NULL;
  std::optional<std::string> programId_;
  std::optional<Wide> programIdWide_;
  std::optional<std::string> userType_;
  std::optional<Wide> userTypeWide_;
};
