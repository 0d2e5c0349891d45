// The Image Contents property set of an image: the properties the open needs
// and the JPEG table streams the tile codec reads on demand.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/image/jpeger.h"
#include "toolkit/storage/ole_error.h"

// Format identifier and stream name of the Image Contents property set.
inline constexpr GUID PYX_FMTID_IMAGE_CONTENTS = {
    0x56616400, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
inline constexpr char PYX_IMAGE_CONTENTS_NAME[] = "\005Image Contents";

class PYXOLEStorage;
class PYXOLEPropertySet;
class PYXOLEPropSection;

class PYXImageContents : public PYXJPEGTableSource {
public:
  ~PYXImageContents() override;
  // Opens the property set of `storage`; null on failure with the code in
  // `code` (90 when missing or of the wrong format identifier).
  static PYXImageContents* open(PYXOLEStorage* storage, int& code);

  // A VT_UI4 property; false when missing or of another type.
  bool getUI4(ULONG id, ULONG& value);
  bool readTableProperty(uint32_t id, uint16_t& vt, std::vector<uint8_t>& bytes) override;
  PYXOLEPropSection* section() const { return section_; }
  int tableReads() const { return tableReads_; }

private:
  PYXImageContents() = default;
  PYXOLEPropertySet* set_ = nullptr;
  PYXOLEPropSection* section_ = nullptr;
  int tableReads_ = 0;
};
