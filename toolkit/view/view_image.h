// The least of the image-view layer that opening a FlashPix file needs: the
// view classes of the root storage, the Global Info property set, the
// transform, operation and data-object nodes, and the data stores that hold
// the images.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/wintypes.h"
#include "toolkit/image/pyx_image.h"

class PYXOLEStorage;
class PYXOLEPropertySet;

inline constexpr GUID PYX_CLSID_IMAGE_VIEW = {
    0x56616700, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
inline constexpr GUID PYX_CLSID_IMAGE_VIEW_ALT = {
    0x56616800, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
inline constexpr GUID PYX_FMTID_GLOBAL_INFO = {
    0x56616F00, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
inline constexpr GUID PYX_FMTID_DATA_OBJECT = {
    0x56616080, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};

// Global Info properties.
inline constexpr ULONG PYX_GI_LOCKED_PROPERTIES = 0x00010002;
inline constexpr ULONG PYX_GI_TITLE = 0x00010003;
inline constexpr ULONG PYX_GI_LAST_MODIFIER = 0x00010004;
inline constexpr ULONG PYX_GI_VISIBLE_OUTPUTS = 0x00010100;
inline constexpr ULONG PYX_GI_MAX_IMAGE_INDEX = 0x00010101;
inline constexpr ULONG PYX_GI_MAX_TRANSFORM_INDEX = 0x00010102;
inline constexpr ULONG PYX_GI_MAX_OPERATION_INDEX = 0x00010103;
// Data object properties.
inline constexpr ULONG PYX_DO_ID = 0x00010000;
inline constexpr ULONG PYX_DO_STATUS = 0x00010100;
inline constexpr ULONG PYX_DO_CREATING_TRANSFORM = 0x00010101;
inline constexpr ULONG PYX_DO_USING_TRANSFORMS = 0x00010102;
// Transform properties: its id and its input data objects.
inline constexpr ULONG PYX_TR_ID = 0x00010000;
inline constexpr ULONG PYX_TR_INPUT_OBJECTS = 0x00010100;

// Highest node index read, so a damaged count cannot make us walk for ever.
inline constexpr ULONG PYX_MAX_VIEW_NODES = 255;

class PYXX_Image {
public:
  // Opens the view file. `status` receives 9000 (no view information), 9001
  // (a view), 9002 (a view with one transform), 0 (more transforms) or an
  // error code.
  PYXX_Image(const char* fileName, int mode, int& status);
  // The same over an open storage (not owned).
  PYXX_Image(PYXOLEStorage* root, int mode, int& status);
  virtual ~PYXX_Image();
  PYXX_Image(const PYXX_Image&) = delete;
  PYXX_Image& operator=(const PYXX_Image&) = delete;

  // Hands the image of the view's source data store over to the caller.
  PYXImage* takeImageObject();
  // Nothing of the view is changed by the read path.
  int writeBack() { return 0; }

  ULONG primaryOutput() const { return primaryOutput_; }
  ULONG dataStoreIndex() const { return storeIndex_; }
  size_t transformCount() const { return transforms_.size(); }

private:
  PYXX_Image();
  struct DataObject {
    ULONG creatingTransform = 0;
  };
  int load(int mode);
  int loadNodes();
  int openImageOfView(int status, int mode);

  PYXOLEStorage* root_ = nullptr;
  bool ownsRoot_ = false;
  std::unique_ptr<PYXImage> image_;
  std::vector<ULONG> visibleOutputs_;
  ULONG maxImage_ = 0;
  ULONG maxTransform_ = 0;
  ULONG maxOperation_ = 0;
  std::map<ULONG, DataObject> dataObjects_;
  std::map<ULONG, std::vector<ULONG>> transforms_;  // index -> input data objects
  std::vector<ULONG> operations_;
  std::vector<ULONG> stores_;  // indices with a "Data Object Store" sub-storage
  ULONG primaryOutput_ = 0;
  ULONG storeIndex_ = 0;
};
