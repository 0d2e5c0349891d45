// The camera driver library as the device objects see it: loaded at run time,
// once per process (the library of a path, once loaded, stays until the
// process ends, so the driver's own state lives as long as the process),
// every call made through one place that repeats a call while the camera
// answers -1006 (at most three calls) and reports any final failure.
#pragma once

#include <memory>
#include <string>

#include "driver/vx410drv.h"
#include "platform/wintypes.h"

// Receives every final driver failure with the context of the operation.
class IDriverReporter {
 public:
  virtual void ReportDriverResult(SHORT result, LONG context) = 0;

 protected:
  ~IDriverReporter() = default;
};

class CVX410Driver {
 public:
  // reporter may be null (nothing is reported).
  explicit CVX410Driver(IDriverReporter* reporter);
  ~CVX410Driver();
  CVX410Driver(const CVX410Driver&) = delete;
  CVX410Driver& operator=(const CVX410Driver&) = delete;

  // Whether the library and all ten functions were found.
  bool Loaded() const { return fn_ != nullptr; }

  // The connection record; null while there is no connection.
  VX410_CONNECTION* Record() const { return record_.get(); }

  // Opens a new connection record for port and speed (model code 105); on
  // success the record is kept and the driver's values are in it.
  SHORT Open(LONG port, LONG speed, LONG context);
  // Closes the link and frees the record; with keepOnFailure a link that
  // would not close keeps its record, so the close can be tried again.
  SHORT Close(LONG context, bool keepOnFailure = false);
  // Closes the link and opens it again on port and speed, keeping the
  // record (a changed port or speed takes effect this way). When the new
  // open fails the record is freed.
  SHORT Reopen(LONG port, LONG speed, LONG context);

  SHORT Reset(LONG context);
  SHORT GetStatus(VX410_STATUS1* status1, VX410_STATUS2* status2, LONG context);
  SHORT GetConfig(VX410_CONFIG1* config1, VX410_CONFIG2* config2, LONG context);
  SHORT SetConfig(const VX410_CONFIG1* config1, const VX410_CONFIG2* config2, LONG context);
  SHORT GetPictInfo(SHORT number, BOOL thumbnail, const VX410_THUMBREQ* request, VX410_PICTURE* picture,
                    VX410_PICTINFO* info, LONG context);
  SHORT GetNativePicture(const VX410_PICTURE* picture, const VX410_BUFFER* buffer, const VX410_PROGRESS* progress,
                         LONG context);
  SHORT TakePicture(VX410_PICTURE* picture, LONG context);
  SHORT DeletePicture(SHORT number, LONG context);

  // Where the library is looked for: $VX410_DRIVER, else libvx410drv.so
  // (VX410V204_32.dll on Windows) in the directory of the module that holds
  // this code.
  static std::string LibraryPath();

 private:
  struct Functions;
  // The functions of the library at path, loading it at the first call for
  // that path; null when it cannot be loaded (tried again next time).
  static const Functions* Library(const std::string& path);
  template <class Call>
  SHORT Run(LONG context, Call call);

  IDriverReporter* reporter_;
  const Functions* fn_ = nullptr;  // kept by the process, never freed
  std::unique_ptr<VX410_CONNECTION> record_;
};
