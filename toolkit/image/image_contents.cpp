/*
 * Opens the Image Contents property set of a storage and reads typed properties from its section.
 * open fetches the set, checks that it has at least one section and that the first carries the
 * Image Contents format identifier, and hands the set and the section to a new object. That object
 * deletes the set when destroyed. getUI4 and readTableProperty then look properties up in the kept
 * section.
 */
#include "toolkit/image/image_contents.h"

#include "toolkit/image/image_desc.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/out_of_memory.h"

PYXImageContents::~PYXImageContents() { delete set_; }

PYXImageContents* PYXImageContents::open(PYXOLEStorage* storage, int& code) {
  code = 0;
  // Every failure path sets code to 90, except allocation, and deletes the error object and any
  // set that came back with it.
  PYXOLEPropertySet* set = nullptr;
  // A missing or unreadable Image Contents is one failure for the caller.
  if (PYXOLEError* e = storage->OpenPropertySet(PYX_IMAGE_CONTENTS_NAME, &set)) {
    code = PYX_RC_IMAGE_CONTENTS;
    delete e;
    delete set;
    return nullptr;
  }
  if (!set) {
    code = PYX_RC_IMAGE_CONTENTS;
    return nullptr;
  }
  PYXOLEPropSection* section = nullptr;
  if (set->NbSections() < 1 || !IsEqualGUID(set->FormatID(0), PYX_FMTID_IMAGE_CONTENTS) ||
      !set->GetSection(PYX_FMTID_IMAGE_CONTENTS, &section) || !section) {
    delete set;
    code = PYX_RC_IMAGE_CONTENTS;
    return nullptr;
  }
  // A null result is reported as 7 after the set is deleted.
  auto* contents = new (pyxNoThrow) PYXImageContents();
  if (!contents) {
    delete set;
    code = PYX_RC_MEMORY;
    return nullptr;
  }
  contents->set_ = set;
  contents->section_ = section;
  return contents;
}

bool PYXImageContents::getUI4(ULONG id, ULONG& value) {
  PYXOLEProperty* p = nullptr;
  if (!section_->GetProperty(id, &p) || !p || p->Type() != VT_UI4) return false;
  value = static_cast<ULONG>(*p);
  return true;
}

bool PYXImageContents::readTableProperty(uint32_t id, uint16_t& vt, std::vector<uint8_t>& bytes) {
  // Counted on every call, whether the lookup succeeds or not.
  ++tableReads_;
  PYXOLEProperty* p = nullptr;
  if (!section_->GetProperty(id, &p) || !p) return false;
  vt = static_cast<uint16_t>(p->Type());
  bytes.clear();
  // Non-blob properties still succeed, with their type and no bytes; a blob without a stream also
  // leaves bytes empty.
  if (p->Type() == VT_BLOB)
    if (PYXOLEBlobObject* blob = p->BlobStream()) bytes.assign(blob->Bytes().begin(), blob->Bytes().end());
  return true;
}
