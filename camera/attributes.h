// Camera attributes: the three caches filled from the driver records, the
// per-tag descriptors with their conversions, and the readable and settable
// tag lists.
#pragma once

#include <cstddef>

#include "framework/osr_interfaces.h"
#include "driver/vx410drv.h"

// Field-by-field widenings of the driver records (int16 fields sign-extended).
struct StatusCache {
  // status 1 +20..+47
  LONG firmware;
  LONG pictures;
  LONG remaining;
  LONG status1Words[6];
  LONG capacity;
  LONG bytesUsed;
  // status 2 +0..+31
  LONG battery;
  LONG mains;
  LONG cardPresent;
  LONG cardFormatted;
  LONG flashCharged;
  LONG pictureCount;
  LONG status2Words[3];
  LONG connectionType;
};

constexpr size_t kIdentifierChars = VX410_IDENTIFIER_MAX;  // without the NUL

struct ConfigCache {
  LONG config2;  // configuration 2 +0
  // configuration 3 +0..+28
  LONG fileType;
  LONG resolution;
  LONG quality;
  LONG flashMode;
  LONG exposureComp;
  LONG captureDelay;
  LONG focusMode;
  LONG zoom;
  LONG dateTime[9];  // configuration 1
  char identifier[kIdentifierChars + 1];
};

constexpr size_t kPictureNameChars = 16;

struct PictureCache {
  // picture record
  LONG number;
  LONG thumbWidth;
  LONG thumbHeight;
  LONG width;
  LONG height;
  LONG reserved24;
  LONG reserved28;
  LONG nativeSize;
  // information record +0..+52
  LONG fileType;
  LONG resolution;
  LONG quality;
  LONG flashUsed;
  LONG flashMode;
  LONG reserved20;
  double lightValue;
  LONG aperture;
  LONG battery;
  LONG exposureMs;
  LONG exposureComp;
  LONG focusMode;
  LONG zoom;
  char name[kPictureNameChars + 1];
  LONG dateTime[9];  // picture record +36..
};

void FillStatusCache(const VX410_STATUS1& status1, const VX410_STATUS2& status2, StatusCache* cache);
// identifier: the driver's identifier buffer (33 bytes).
void FillConfigCache(const VX410_CONFIG1& config1, const VX410_CONFIG2& config2, const char* identifier,
                     ConfigCache* cache);
void FillPictureCache(const VX410_PICTURE& picture, const VX410_PICTINFO& info, PictureCache* cache);

// The records VX410_SetConfig receives for a configuration cache.
struct ConfigRecords {
  VX410_CONFIG1 config1;
  VX410_CONFIG2 config2;
  VX410_CONFIG3 config3;
  char identifier[kIdentifierChars + 1];
};
void BuildConfigRecords(const ConfigCache& cache, ConfigRecords* records);

// Caches a descriptor request can be asked to refresh first.
enum AttributeSource : LONG { SOURCE_STATUS = 0, SOURCE_CONFIG = 1, SOURCE_PICTURE = 2, SOURCE_NONE = 3 };
// What a change needs.
enum AttributeCommit : LONG { COMMIT_CAMERA = 1, COMMIT_NOTHING = 3, COMMIT_REFUSED = 0 };
// Descriptor requests.
enum AttributeRequest : LONG { REQUEST_SOURCE = 0, REQUEST_COMMIT = 1, REQUEST_READ = 2, REQUEST_WRITE = 3 };

// Everything a descriptor reads and writes.
struct AttributeState {
  StatusCache status;
  ConfigCache config;
  PictureCache picture;
  LONG present;  // connection record +12
  LONG model;    // connection record +8
  LONG port;     // the object's port number
  LONG speed;    // the object's speed code
};

// Answers one descriptor request for tag. REQUEST_SOURCE and REQUEST_COMMIT
// put their answer in *answer; REQUEST_READ fills *value with a new
// task-allocator block; REQUEST_WRITE stores *value into the state.
HRESULT AttributeDescriptor(LONG tag, LONG request, AttributeState* state, OSRATTRIBUTE* value, LONG* answer);

// The readable and settable tags for a model code.
size_t ReadableTags(LONG model, const LONG** tags);
size_t SettableTags(LONG model, const LONG** tags);
bool IsReadable(LONG model, LONG tag);
bool IsSettable(LONG model, LONG tag);

// Conversions shared with the port binding.
LONG SpeedCodeFromBaud100(LONG speed);
LONG Baud100FromSpeedCode(LONG code);
