// CVX410Broker: finds VX400/VX410 cameras on serial ports 1 to 9, lists them
// with a description and an in-use flag, and creates camera objects bound to
// the port of a chosen entry. Also carries the registry entries that announce
// the camera family to other programs of the framework.
#pragma once

#include "broker/com_broker.h"
#include "broker/osr_categories.h"
#include "resources/broker_resources.h"

// The broker's class.
inline constexpr CLSID CLSID_VX410Broker = {0xB5FBBA56, 0xCD10, 0x45C9, {0xA9, 0xA3, 0x0F, 0x2F, 0x89, 0x1C, 0x1B, 0xDD}};

// Device-list entry handed to the client: 520 bytes, little-endian.
inline constexpr size_t kDeviceEntryBytes = 520;
inline constexpr size_t kDeviceEntryIndexOffset = 0;      // int32 device index
inline constexpr size_t kDeviceEntryAvailableOffset = 4;  // byte, 1 or 0
inline constexpr size_t kDeviceEntryDescriptionOffset = 5;
inline constexpr size_t kDeviceEntryDescriptionBytes = 515;  // NUL-terminated

// Format of the name of a port's lock, held by the camera object bound to it.
inline constexpr char kPortLockFormat[] = "%dVX410CAMERA";
// Longest user description read from the registry store, in bytes.
inline constexpr DWORD kUserDescriptionBytes = 260;



class CVX410Broker final : public CCOMInputBroker {
 public:
  // Creates a broker and asks it for riid; E_OUTOFMEMORY when it cannot be
  // made. The module lock is taken for the object's lifetime.
  static HRESULT CreateInstance(const OSRModuleLock& moduleLock, REFIID riid, void** ppv);

  // ---- class-level operations (registration) -------------------------------

  // Records the broker under the camera-broker or scanner-broker category,
  // after the category the camera class implements.
  static HRESULT RegisterCategories();
  // Removes the broker's implemented categories; always S_OK.
  static HRESULT UnregisterCategories();
  // Writes the broker's registry entries, removes the camera's entry under
  // Common Input Objects and registers the categories. E_FAIL when the module
  // is not loaded as "VX410.ocx".
  static HRESULT RegisterServer();
  // Removes the entries RegisterServer wrote; always S_OK.
  static HRESULT UnregisterServer();

  // ---- helpers shared with the control's direct path ----------------------

  // The description of a camera of model `type` on `port`: the
  // "UserDescription" of its device key when there is one, else the default
  // text for the model. `buffer` holds kPortDescriptionChars characters.
  static void DeviceDescription(LONG type, LONG port, char* buffer);
  // Whether no camera object in any process holds the lock of `port`.
  static bool PortAvailable(LONG port);
  // The context for creating a camera object: in-process, local and remote
  // server, without the remote server on a platform without distributed COM.
  static DWORD CreationContext();
  // Binding speed (baud / 100) of a speed code; 0 for anything but 1..5.
  static LONG BindingSpeed(LONG speedCode);
  // The lock name of a port ("%dVX410CAMERA").
  static void PortLockName(LONG port, char* buffer, size_t size);

 protected:
  HRESULT DeviceList(OSRLIST* list) override;
  HRESULT CreateDeviceObject(LONG index, IUnknown** device) override;
  void Enumerate() override;
  HRESULT DescriptionText(LPSTR buffer, int bufferMax) override;
  HRESULT PictureBits(BYTE* dib) override;

 private:
  explicit CVX410Broker(const OSRModuleLock& moduleLock) : CCOMInputBroker(moduleLock) {}
  ~CVX410Broker() override = default;
};
