// CVX410Broker: finds VX400/VX410 cameras on serial ports 1 to 9, lists them
// with a description and an in-use flag, and creates camera objects bound to
// the port of a chosen entry. Also carries the registry entries that announce
// the camera family to other programs of the framework.
#pragma once

#include "broker/com_broker.h"
#include "broker/osr_categories.h"
#include "framework/vx410_devices.h"
#include "resources/broker_resources.h"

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
