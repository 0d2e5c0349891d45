/*
 * Opens an image-view file and finds the image it shows. The constructors open or take the root
 * storage, and load then checks the root class and reads the Global Info limits. loadNodes records
 * which transform, operation and data-object nodes and data stores exist, each a Node that holds
 * one property-set section while it lives. openImageOfView then picks the store to open: the
 * primary output, or a transform's input when the view has exactly one transform. The PYXImage
 * opened from that store stays owned here until takeImageObject hands it over.
 */
#include "toolkit/view/view_image.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "toolkit/storage/compobj_stream.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

std::string nodeName(const char* pattern, ULONG index) {
  char name[64];
  // Numbers are zero-padded to six digits, e.g. index 7 with "\005Transform %06u" gives
  // "\005Transform 000007".
  std::snprintf(name, sizeof name, pattern, static_cast<unsigned>(index));
  return name;
}

// One property-set node of the view; empty when the stream is missing,
// unreadable or lacks the section of its format identifier.
class Node {
public:
  Node(PYXOLEStorage* root, const std::string& name, const GUID* fmtid) {
    // On an open error the set pointer may still be filled, so it is deleted and cleared; the node
    // then tests false.
    if (PYXOLEError* e = root->OpenPropertySet(name.c_str(), &set_)) {
      delete e;
      delete set_;
      set_ = nullptr;
      return;
    }
    if (!set_) return;
    if (fmtid) {
      set_->GetSection(*fmtid, &section_);
    } else if (set_->NbSections() > 0) {
      set_->GetSection(ULONG{0}, &section_);
    }
  }
  ~Node() { delete set_; }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  explicit operator bool() const { return section_ != nullptr; }

  bool ui4(ULONG id, ULONG& value) const {
    PYXOLEProperty* p = nullptr;
    // Only a VT_UI4 property counts; any other type leaves `value` untouched and answers false.
    if (!section_ || !section_->GetProperty(id, &p) || !p || p->Type() != VT_UI4) return false;
    value = static_cast<ULONG>(*p);
    return true;
  }
  bool ui4Vector(ULONG id, std::vector<ULONG>& values) const {
    PYXOLEProperty* p = nullptr;
    values.clear();
    if (!section_ || !section_->GetProperty(id, &p) || !p || p->Type() != (VT_VECTOR | VT_UI4)) return false;
    LONG n = static_cast<LONG>(*p);
    // At most PYX_MAX_VIEW_NODES elements are copied, whatever count the property claims, and null
    // elements are skipped.
    for (LONG i = 0; i < n && i < static_cast<LONG>(PYX_MAX_VIEW_NODES); ++i)
      if (PYXOLEProperty* e = (*p)[static_cast<int>(i)]) values.push_back(static_cast<ULONG>(*e));
    return true;
  }

private:
  PYXOLEPropertySet* set_ = nullptr;
  PYXOLEPropSection* section_ = nullptr;
};

}  // namespace

// Both opening constructors delegate to the empty one first, so that an
// exception from their bodies (memory exhausted) runs the destructor, which
// closes the file opened here.
PYXX_Image::PYXX_Image() = default;

PYXX_Image::PYXX_Image(const char* fileName, int mode, int& status) : PYXX_Image() {
  if (!fileName) {
    status = PYX_RC_NULL_FILE_NAME;
    return;
  }
  // A copy of the name, terminator included, is what the open functions receive.
  std::vector<char> name(fileName, fileName + std::char_traits<char>::length(fileName) + 1);
  PYXOLEError* err = nullptr;
  int ok = mode == 1 ? OpenOLEFileReadWrite(name.data(), &root_, &err) : OpenOLEFileReadOnly(name.data(), &root_, &err);
  if (!ok) {
    status = err ? static_cast<int>(err->Code()) : PYX_RC_GENERIC;
    delete err;
    // A failed open leaves no storage, and ownsRoot_ stays false, so the destructor deletes
    // nothing.
    root_ = nullptr;
    return;
  }
  delete err;
  ownsRoot_ = true;
  status = load(mode);
}

PYXX_Image::PYXX_Image(PYXOLEStorage* root, int mode, int& status) : PYXX_Image() {
  root_ = root;
  // The storage is borrowed: ownsRoot_ stays false, so it outlives this object.
  status = root ? load(mode) : PYX_RC_GENERIC;
}

PYXX_Image::~PYXX_Image() {
  // The image was opened over root_, so it is released before the storage is deleted.
  image_.reset();
  if (ownsRoot_) delete root_;
}

PYXImage* PYXX_Image::takeImageObject() { return image_.release(); }

int PYXX_Image::load(int mode) {
  GUID clsid = GUID_NULL;
  if (PYXOLEError* e = root_->GetClass(clsid)) {
    int code = static_cast<int>(e->Code());
    delete e;
    return code;
  }
  if (!IsEqualGUID(clsid, PYX_CLSID_IMAGE_VIEW) && !IsEqualGUID(clsid, PYX_CLSID_IMAGE_VIEW_ALT))
    return PYX_RC_NOT_A_VIEW;
  // The CompObj stream and the summary information describe the file for
  // people; a view opens without them.
  Node global(root_, "\005Global Info", &PYX_FMTID_GLOBAL_INFO);
  if (!global) return PYX_RC_OPEN_IMAGE;
  global.ui4Vector(PYX_GI_VISIBLE_OUTPUTS, visibleOutputs_);
  // A missing limit defaults to 16, and each limit is then clamped, e.g. a stored 1000 becomes
  // 255.
  if (!global.ui4(PYX_GI_MAX_IMAGE_INDEX, maxImage_)) maxImage_ = 16;
  if (!global.ui4(PYX_GI_MAX_TRANSFORM_INDEX, maxTransform_)) maxTransform_ = 16;
  if (!global.ui4(PYX_GI_MAX_OPERATION_INDEX, maxOperation_)) maxOperation_ = 16;
  maxImage_ = std::min(maxImage_, PYX_MAX_VIEW_NODES);
  maxTransform_ = std::min(maxTransform_, PYX_MAX_VIEW_NODES);
  maxOperation_ = std::min(maxOperation_, PYX_MAX_VIEW_NODES);
  if (int rc = loadNodes()) return rc;

  // With more than one transform, load answers 0 and opens no image, so takeImageObject then
  // returns null.
  int status = transforms_.empty() ? PYX_RC_OPEN_VIEW : (transforms_.size() == 1 ? PYX_RC_OPEN_VIEW_TRANSFORM : 0);
  if (status == 0) return 0;
  return openImageOfView(status, mode);
}

int PYXX_Image::loadNodes() {
  for (ULONG t = 1; t <= maxTransform_; ++t) {
    Node node(root_, nodeName("\005Transform %06u", t), nullptr);
    if (!node) continue;
    std::vector<ULONG> inputs;
    node.ui4Vector(PYX_TR_INPUT_OBJECTS, inputs);
    // A transform with no readable input list is still recorded, with an empty list.
    transforms_[t] = inputs;
  }
  for (ULONG o = 1; o <= maxOperation_; ++o) {
    Node node(root_, nodeName("\005Operation %06u", o), nullptr);
    if (node) operations_.push_back(o);
  }
  for (ULONG d = 1; d <= maxImage_; ++d) {
    Node node(root_, nodeName("\005Data Object %06u", d), &PYX_FMTID_DATA_OBJECT);
    if (node) {
      DataObject object;
      // A data object without this property keeps creatingTransform 0.
      node.ui4(PYX_DO_CREATING_TRANSFORM, object.creatingTransform);
      dataObjects_[d] = object;
    }
    PYXOLEStorage* store = nullptr;
    GUID clsid = GUID_NULL;
    PYXOLEError* e = root_->OpenStorage(nodeName("Data Object Store %06u", d).c_str(), &store, &clsid);
    const std::unique_ptr<PYXOLEStorage> storeHolder(store);
    const std::unique_ptr<PYXOLEError> errorHolder(e);
    // Each store is opened only to test that it exists; the holders close it and free any error at
    // the end of each pass.
    if (!e && store) stores_.push_back(d);
  }
  return 0;
}

int PYXX_Image::openImageOfView(int status, int mode) {
  // The primary output is the first visible output; without that list, the
  // first data store stands in.
  primaryOutput_ = !visibleOutputs_.empty() ? visibleOutputs_.front() : (stores_.empty() ? 0 : stores_.front());
  storeIndex_ = primaryOutput_;
  if (status == PYX_RC_OPEN_VIEW_TRANSFORM) {
    ULONG transform = transforms_.begin()->first;
    auto object = dataObjects_.find(primaryOutput_);
    // The creating transform is used only if it is a known transform; otherwise the
    // lowest-numbered one stands in.
    if (object != dataObjects_.end() && transforms_.count(object->second.creatingTransform))
      transform = object->second.creatingTransform;
    // The key is known to be present, so operator[] inserts nothing here.
    const std::vector<ULONG>& inputs = transforms_[transform];
    if (!inputs.empty()) {
      storeIndex_ = inputs.front();
    } else {
      // No input list: the first data store that is not the output itself.
      storeIndex_ = 0;
      for (ULONG s : stores_)
        if (s != primaryOutput_) {
          storeIndex_ = s;
          break;
        }
      // When the only store is the output itself, that store is used. Example: stores {1}, output
      // 1 gives 1.
      if (!storeIndex_ && !stores_.empty()) storeIndex_ = stores_.front();
    }
  }
  // Index 0, chosen when there are no stores, is never in stores_ (indices start at 1), so it
  // fails here too.
  if (std::find(stores_.begin(), stores_.end(), storeIndex_) == stores_.end()) return PYX_RC_COLOR_ABSENT;
  int rc = 0;
  std::string name = nodeName("Data Object Store %06u", storeIndex_);
  // The nothrow allocation yields null on exhaustion instead of throwing, and the image reports
  // its own failure through rc.
  image_.reset(new (pyxNoThrow)
                   PYXImage(root_, name.c_str(), mode, nullptr, nullptr, nullptr, nullptr, nullptr, &rc));
  if (!image_) return PYX_RC_MEMORY;
  if (rc != 0) {
    image_.reset();
    return rc;
  }
  // Success answers the view status, not 0. Example: one transform with inputs {2} and visible
  // outputs {3} opens "Data Object Store 000002" and returns the one-transform status.
  return status;
}
