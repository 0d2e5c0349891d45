/* Camera driver library interface: ten functions with C linkage over plain
 * records, plus the fault-injection calls of the simulated camera. Callers
 * load the library at run time (dlopen, or LoadLibraryW of VX410V204_32.dll
 * on Windows; path from $VX410_DRIVER, else the copy beside their module) and
 * look the functions up through the typedefs below; see driver/README.md for
 * the simulated camera's state, environment and results.
 *
 * Record layouts (natural C layout of a 64-bit build, the same on Linux and
 * 64-bit Windows; records without pointers are the same as in a 32-bit
 * build). Every size and offset below is checked with static_assert when
 * compiled as C++.
 *
 *   VX410_CONNECTION  20 bytes: +0 port 1..9, +4 speed code (0 automatic,
 *       1 9600, 2 19200, 3 38400, 4 57600, 5 115200 baud), +8 model code
 *       (105 VX400, 106 VX410), +12 camera present, +16 zero. Its address is
 *       the connection handle.
 *   VX410_STATUS1     48 bytes: +0..+16 five int32 (0), +20 firmware (one byte
 *       per digit group, lowest first), +24 int16 pictures on the card,
 *       +26 int16 pictures that can still be taken, +28..+38 six int16 (0),
 *       +40 int32 card capacity in pictures, +44 int32 bytes used on the card.
 *   VX410_STATUS2     32 bytes: +0 battery level, +4 mains adapter, +8 card
 *       present, +12 card formatted, +16 flash charged, +20 int16 picture
 *       count, +22..+26 three int16 (0), +28 connection type code.
 *   VX410_CONFIG1     32 bytes: +0..+16 nine int16 date and time (seconds,
 *       minutes, hours, day of month, month 0..11, year - 1900, weekday 0..6,
 *       day of year 0..365, 0), +18 padding, +24 identifier buffer pointer
 *       (33 bytes: at most 32 characters and a NUL).
 *   VX410_CONFIG2     16 bytes: +0 int32 (stored as given), +8 pointer to
 *       configuration 3.
 *   VX410_CONFIG3     32 bytes: +0 capture file type (3 JPEG, 4 FlashPix),
 *       +4 capture resolution (0 standard 640 x 480, 1 high 1152 x 864),
 *       +8 quality 1..3, +12 flash mode 0..4, +16 int16 exposure compensation
 *       -20..20, +20 capture delay on (0/1), +24 focus mode 0..2, +28 zoom
 *       position code 0..4 (focus and zoom VX410 only).
 *   VX410_PICTURE     56 bytes: +0 int16 picture number, +2 int16 thumbnail
 *       width (96), +4 int16 thumbnail height (72), +8 pixel buffer pointer
 *       (thumbnail requests; input), +16 width, +20 height, +24 and +28 int32
 *       (0), +32 native file size in bytes, +36..+52 nine int16 capture date
 *       and time (same order as configuration 1), +54 padding.
 *   VX410_PICTINFO    72 bytes: +0 file type (3 JPEG, 4 FlashPix),
 *       +4 resolution (0 standard, 1 high), +8 quality, +12 flash used,
 *       +16 flash mode, +20 int32 (0), +24 double light value, +32 int16
 *       aperture in tenths, +36 battery level at capture, +40 exposure time
 *       in ms, +44 int16 exposure compensation, +48 focus mode, +52 zoom
 *       position code, +56 file name (at most 12 characters and NUL, 16 bytes).
 *   VX410_BUFFER      16 bytes: +0 buffer pointer, +8 int32 buffer size.
 *   VX410_PROGRESS    16 bytes: +0 callback or null, +8 user pointer.
 *   VX410_THUMBREQ    12 bytes: three int32, always {0, 1, 0}.
 *
 * Thumbnail pixels: 96 x 72, 24 bits, rows bottom-up, blue-green-red, each
 * row padded to a multiple of 4 bytes (288 bytes, so 20736 bytes in all).
 */
#ifndef VX410_DRIVER_VX410DRV_H
#define VX410_DRIVER_VX410DRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The Windows library's exports are named in vx410drv.def; elsewhere the
 * library hides everything but these functions. */
#if defined(VX410DRV_BUILDING) && !defined(_WIN32)
#define VX410DRV_API __attribute__((visibility("default")))
#else
#define VX410DRV_API
#endif

/* The platform's calling convention for a driver library's functions and
 * callbacks (the system's standard one on Windows). */
#if defined(_WIN32)
#define VX410DRV_CALL __stdcall
#else
#define VX410DRV_CALL
#endif

/* Version word passed to VX410_OpenCamera. */
#define VX410_VERSION_WORD 515

/* Results (signed 16-bit; 0 is success). */
#define VX410_OK 0
#define VX410_E_BAD_ARGUMENT (-1000)
#define VX410_E_NOT_CONNECTED (-1002)
#define VX410_E_NOT_SUPPORTED (-1003)
#define VX410_E_CANCELLED (-1004)
#define VX410_E_COMMUNICATION (-1006)
#define VX410_E_MALLOC (-1011)
#define VX410_E_NOT_OPEN (-1013)
#define VX410_E_REOPEN (-1016)
#define VX410_E_VERSION (-1019)
#define VX410_E_SYSTEM (-1020)
#define VX410_E_MEMORY_FULL (-1022)
#define VX410_E_NO_CARD (-1027)

#define VX410_MODEL_VX400 105
#define VX410_MODEL_VX410 106
#define VX410_FILE_JPEG 3
#define VX410_FILE_FLASHPIX 4
#define VX410_THUMB_WIDTH 96
#define VX410_THUMB_HEIGHT 72
#define VX410_THUMB_STRIDE 288
#define VX410_THUMB_BYTES (VX410_THUMB_STRIDE * VX410_THUMB_HEIGHT)
#define VX410_IDENTIFIER_MAX 32
#define VX410_PROGRESS_PERCENT 1

typedef struct VX410_CONNECTION {
  int32_t port;
  int32_t speed;
  int32_t model;
  int32_t present;
  int32_t reserved;
} VX410_CONNECTION;

typedef VX410_CONNECTION* VX410_HANDLE;

typedef struct VX410_STATUS1 {
  int32_t reserved0[5];
  int32_t firmware;
  int16_t pictures;
  int16_t remaining;
  int16_t reserved28[6];
  int32_t capacity;
  int32_t bytes_used;
} VX410_STATUS1;

typedef struct VX410_STATUS2 {
  int32_t battery;
  int32_t mains;
  int32_t card_present;
  int32_t card_formatted;
  int32_t flash_charged;
  int16_t picture_count;
  int16_t reserved22[3];
  int32_t connection_type;
} VX410_STATUS2;

typedef struct VX410_CONFIG1 {
  int16_t datetime[9];
  char* identifier;
} VX410_CONFIG1;

typedef struct VX410_CONFIG3 {
  int32_t file_type;
  int32_t resolution;
  int32_t quality;
  int32_t flash_mode;
  int16_t exposure_comp;
  int32_t capture_delay;
  int32_t focus_mode;
  int32_t zoom;
} VX410_CONFIG3;

typedef struct VX410_CONFIG2 {
  int32_t value;
  VX410_CONFIG3* config3;
} VX410_CONFIG2;

typedef struct VX410_PICTURE {
  int16_t number;
  int16_t thumb_width;
  int16_t thumb_height;
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t reserved24;
  int32_t reserved28;
  int32_t native_size;
  int16_t datetime[9];
} VX410_PICTURE;

typedef struct VX410_PICTINFO {
  int32_t file_type;
  int32_t resolution;
  int32_t quality;
  int32_t flash_used;
  int32_t flash_mode;
  int32_t reserved20;
  double light_value;
  int16_t aperture;
  int32_t battery;
  int32_t exposure_ms;
  int16_t exposure_comp;
  int32_t focus_mode;
  int32_t zoom;
  char name[16];
} VX410_PICTINFO;

typedef struct VX410_BUFFER {
  void* buffer;
  int32_t size;
} VX410_BUFFER;

/* Progress callback: kind 1 carries a percentage. Return non-zero to go on,
 * 0 to abandon the transfer (which then ends with -1004). */
typedef int32_t(VX410DRV_CALL* VX410_PROGRESS_FN)(int32_t kind, int16_t value, void* user);

typedef struct VX410_PROGRESS {
  VX410_PROGRESS_FN callback;
  void* user;
} VX410_PROGRESS;

typedef struct VX410_THUMBREQ {
  int32_t reserved0;
  int32_t kind; /* 1 */
  int32_t reserved8;
} VX410_THUMBREQ;

VX410DRV_API int16_t VX410DRV_CALL VX410_OpenCamera(const int32_t* version, VX410_CONNECTION* connection);
VX410DRV_API int16_t VX410DRV_CALL VX410_CloseCamera(VX410_HANDLE handle);
VX410DRV_API int16_t VX410DRV_CALL VX410_ResetCamera(VX410_HANDLE handle);
VX410DRV_API int16_t VX410DRV_CALL VX410_GetStatus(VX410_HANDLE handle, VX410_STATUS1* status1,
                                     VX410_STATUS2* status2);
VX410DRV_API int16_t VX410DRV_CALL VX410_GetConfig(VX410_HANDLE handle, VX410_CONFIG1* config1,
                                     VX410_CONFIG2* config2);
VX410DRV_API int16_t VX410DRV_CALL VX410_SetConfig(VX410_HANDLE handle, const VX410_CONFIG1* config1,
                                     const VX410_CONFIG2* config2);
/* thumbnail: 0 or 1; with 1, request must be {0, 1, 0} and picture->pixels
 * must name a buffer of VX410_THUMB_BYTES bytes. */
VX410DRV_API int16_t VX410DRV_CALL VX410_GetCameraPictInfo(VX410_HANDLE handle, int16_t number, int32_t thumbnail,
                                             const VX410_THUMBREQ* request, VX410_PICTURE* picture,
                                             VX410_PICTINFO* info);
/* Copies the native file of picture->number into buffer (refused with -1000
 * when buffer->size is smaller than the file). */
VX410DRV_API int16_t VX410DRV_CALL VX410_GetNativePicture(VX410_HANDLE handle, const VX410_PICTURE* picture,
                                            const VX410_BUFFER* buffer,
                                            const VX410_PROGRESS* progress);
/* reserved arguments are 0; picture->pixels is left as the caller set it. */
VX410DRV_API int16_t VX410DRV_CALL VX410_TakePicture(VX410_HANDLE handle, int32_t reserved1, int32_t reserved2,
                                       VX410_PICTURE* picture, int32_t reserved3);
VX410DRV_API int16_t VX410DRV_CALL VX410_DeletePicture(VX410_HANDLE handle, int16_t number);

typedef int16_t(VX410DRV_CALL* VX410_OpenCamera_fn)(const int32_t*, VX410_CONNECTION*);
typedef int16_t(VX410DRV_CALL* VX410_CloseCamera_fn)(VX410_HANDLE);
typedef int16_t(VX410DRV_CALL* VX410_ResetCamera_fn)(VX410_HANDLE);
typedef int16_t(VX410DRV_CALL* VX410_GetStatus_fn)(VX410_HANDLE, VX410_STATUS1*, VX410_STATUS2*);
typedef int16_t(VX410DRV_CALL* VX410_GetConfig_fn)(VX410_HANDLE, VX410_CONFIG1*, VX410_CONFIG2*);
typedef int16_t(VX410DRV_CALL* VX410_SetConfig_fn)(VX410_HANDLE, const VX410_CONFIG1*, const VX410_CONFIG2*);
typedef int16_t(VX410DRV_CALL* VX410_GetCameraPictInfo_fn)(VX410_HANDLE, int16_t, int32_t, const VX410_THUMBREQ*,
                                              VX410_PICTURE*, VX410_PICTINFO*);
typedef int16_t(VX410DRV_CALL* VX410_GetNativePicture_fn)(VX410_HANDLE, const VX410_PICTURE*,
                                             const VX410_BUFFER*, const VX410_PROGRESS*);
typedef int16_t(VX410DRV_CALL* VX410_TakePicture_fn)(VX410_HANDLE, int32_t, int32_t, VX410_PICTURE*, int32_t);
typedef int16_t(VX410DRV_CALL* VX410_DeletePicture_fn)(VX410_HANDLE, int16_t);

/* Fault injection (simulated camera only).
 *
 * Fault list syntax (VX410_SIM_FAULTS, VX410SIM_AddFaults, the stored faults):
 *   entry[;entry...]      entry = FUNCTION[:PORT][@PERCENT][+SKIP]=CODE[xCOUNT]
 * FUNCTION is one of the ten VX410_* names; PORT (1..9) limits the fault to
 * one camera; PERCENT (0..100, VX410_GetNativePicture only) lets the transfer
 * run until that percentage before failing; SKIP is how many matching calls
 * go through untouched before the fault applies (default 0); CODE is a
 * negative result; COUNT is how many calls answer CODE (default 1, "*" for
 * every call).
 * Example: VX410_OpenCamera=-1006x2;VX410_GetNativePicture@50=-1005
 *
 * All calls return 0 on success, -1000 for a malformed argument, -1020 when
 * the state directory cannot be written. */
VX410DRV_API int32_t VX410DRV_CALL VX410SIM_SetFault(const char* function, int32_t code, int32_t count);
VX410DRV_API int32_t VX410DRV_CALL VX410SIM_AddFaults(const char* faults);
VX410DRV_API void VX410DRV_CALL VX410SIM_ClearFaults(void);
/* Replaces the faults stored in the state directory, seen by every process
 * using that directory; null or "" clears them. */
VX410DRV_API int32_t VX410DRV_CALL VX410SIM_StoreFaults(const char* faults);
/* How many faults set through VX410SIM_SetFault or VX410SIM_AddFaults in this
 * process are not used up yet (a fault with COUNT "*" is never used up). */
VX410DRV_API int32_t VX410DRV_CALL VX410SIM_PendingFaults(void);

typedef int32_t(VX410DRV_CALL* VX410SIM_SetFault_fn)(const char*, int32_t, int32_t);
typedef int32_t(VX410DRV_CALL* VX410SIM_AddFaults_fn)(const char*);
typedef void(VX410DRV_CALL* VX410SIM_ClearFaults_fn)(void);
typedef int32_t(VX410DRV_CALL* VX410SIM_StoreFaults_fn)(const char*);
typedef int32_t(VX410DRV_CALL* VX410SIM_PendingFaults_fn)(void);

#ifdef __cplusplus
} /* extern "C" */

#include <cstddef>
static_assert(sizeof(VX410_CONNECTION) == 20);
static_assert(offsetof(VX410_CONNECTION, speed) == 4 && offsetof(VX410_CONNECTION, model) == 8 &&
              offsetof(VX410_CONNECTION, present) == 12 && offsetof(VX410_CONNECTION, reserved) == 16);
static_assert(sizeof(VX410_STATUS1) == 48);
static_assert(offsetof(VX410_STATUS1, firmware) == 20 && offsetof(VX410_STATUS1, pictures) == 24 &&
              offsetof(VX410_STATUS1, remaining) == 26 && offsetof(VX410_STATUS1, reserved28) == 28 &&
              offsetof(VX410_STATUS1, capacity) == 40 && offsetof(VX410_STATUS1, bytes_used) == 44);
static_assert(sizeof(VX410_STATUS2) == 32);
static_assert(offsetof(VX410_STATUS2, mains) == 4 && offsetof(VX410_STATUS2, card_present) == 8 &&
              offsetof(VX410_STATUS2, card_formatted) == 12 &&
              offsetof(VX410_STATUS2, flash_charged) == 16 &&
              offsetof(VX410_STATUS2, picture_count) == 20 &&
              offsetof(VX410_STATUS2, reserved22) == 22 &&
              offsetof(VX410_STATUS2, connection_type) == 28);
static_assert(sizeof(VX410_CONFIG1) == 32 && offsetof(VX410_CONFIG1, identifier) == 24);
static_assert(sizeof(VX410_CONFIG2) == 16 && offsetof(VX410_CONFIG2, config3) == 8);
static_assert(sizeof(VX410_CONFIG3) == 32);
static_assert(offsetof(VX410_CONFIG3, resolution) == 4 && offsetof(VX410_CONFIG3, quality) == 8 &&
              offsetof(VX410_CONFIG3, flash_mode) == 12 &&
              offsetof(VX410_CONFIG3, exposure_comp) == 16 &&
              offsetof(VX410_CONFIG3, capture_delay) == 20 &&
              offsetof(VX410_CONFIG3, focus_mode) == 24 && offsetof(VX410_CONFIG3, zoom) == 28);
static_assert(sizeof(VX410_PICTURE) == 56);
static_assert(offsetof(VX410_PICTURE, thumb_width) == 2 && offsetof(VX410_PICTURE, thumb_height) == 4 &&
              offsetof(VX410_PICTURE, pixels) == 8 && offsetof(VX410_PICTURE, width) == 16 &&
              offsetof(VX410_PICTURE, height) == 20 && offsetof(VX410_PICTURE, reserved24) == 24 &&
              offsetof(VX410_PICTURE, reserved28) == 28 &&
              offsetof(VX410_PICTURE, native_size) == 32 && offsetof(VX410_PICTURE, datetime) == 36);
static_assert(sizeof(VX410_PICTINFO) == 72);
static_assert(offsetof(VX410_PICTINFO, resolution) == 4 && offsetof(VX410_PICTINFO, quality) == 8 &&
              offsetof(VX410_PICTINFO, flash_used) == 12 &&
              offsetof(VX410_PICTINFO, flash_mode) == 16 &&
              offsetof(VX410_PICTINFO, light_value) == 24 &&
              offsetof(VX410_PICTINFO, aperture) == 32 && offsetof(VX410_PICTINFO, battery) == 36 &&
              offsetof(VX410_PICTINFO, exposure_ms) == 40 &&
              offsetof(VX410_PICTINFO, exposure_comp) == 44 &&
              offsetof(VX410_PICTINFO, focus_mode) == 48 && offsetof(VX410_PICTINFO, zoom) == 52 &&
              offsetof(VX410_PICTINFO, name) == 56);
static_assert(sizeof(VX410_BUFFER) == 16 && offsetof(VX410_BUFFER, size) == 8);
static_assert(sizeof(VX410_PROGRESS) == 16 && offsetof(VX410_PROGRESS, user) == 8);
static_assert(sizeof(VX410_THUMBREQ) == 12);
#endif

#endif /* VX410_DRIVER_VX410DRV_H */
