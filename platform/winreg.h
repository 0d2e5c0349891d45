// The registry store with the real platform's names and signatures: the roots
// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE in one text file
// in the .reg export format ($VX410_REGISTRY, else
// $XDG_CONFIG_HOME/vx410/registry.reg, else ~/.config/vx410/registry.reg).
//
// Every change re-reads the file under an exclusive file lock, applies itself
// and replaces the file atomically (temporary file, fsync, rename), so writers
// in several processes lose no update and readers always see a whole file.
// A damaged file is never rewritten: every call answers ERROR_BADDB and the
// reason (file and line) goes to standard error once per process.
// Key names ignore ASCII case and keep the case they were created with.
// Values of type REG_SZ and REG_DWORD are kept; narrow text is UTF-8.
#pragma once

#include "platform/kernel.h"

using REGSAM = DWORD;
using LSTATUS = LONG;
using PHKEY = HKEY*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = 0x00020019;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results (LONG): ERROR_SUCCESS; ERROR_FILE_NOT_FOUND (no such key or value);
// ERROR_MORE_DATA (buffer too small; the size needed is stored);
// ERROR_NO_MORE_ITEMS (end of an enumeration); ERROR_ACCESS_DENIED (the
// handle lacks the access, or RegDeleteKeyA on a key with subkeys);
// ERROR_KEY_DELETED (the key of the handle is gone); ERROR_INVALID_PARAMETER;
// ERROR_INVALID_HANDLE; ERROR_BADDB (the store is damaged); ERROR_CANTWRITE
// and ERROR_CANTREAD (the file could not be written or read).
//
// A subkey path uses '\' between names; empty or null means the key itself.
STDAPI_(LSTATUS) RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition);
STDAPI_(LSTATUS) RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
STDAPI_(LSTATUS) RegCloseKey(HKEY key);
// name null or "" is the key's default value. REG_SZ data is UTF-8 text; its
// terminating NUL may be included in cbData or not.
STDAPI_(LSTATUS) RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
// data null: only *cbData (and *type) are filled. REG_SZ comes back with its
// NUL, counted in *cbData.
STDAPI_(LSTATUS) RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData);
// Subkeys and values in the order they are kept (creation order).
// *cchName: in, the buffer's characters with the NUL; out, the name's length
// without it.
STDAPI_(LSTATUS) RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* cchName, DWORD* reserved, LPSTR className,
                      DWORD* cchClassName, FILETIME* lastWriteTime);
STDAPI_(LSTATUS) RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, DWORD* cchValueName, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* cbData);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise), as the
// platform does; RegDeleteTreeA deletes a key with everything below it.
STDAPI_(LSTATUS) RegDeleteKeyA(HKEY key, LPCSTR subKey);
// subKey null: everything below `key` (the key itself stays).
STDAPI_(LSTATUS) RegDeleteTreeA(HKEY key, LPCSTR subKey);
STDAPI_(LSTATUS) RegDeleteValueA(HKEY key, LPCSTR valueName);

// This system's own: how many times this process could not read or write
// the store file. A caller that ignores the results of single calls (an
// unregistration, which goes on past keys that are not there) compares it
// before and after to tell a store it could not change from one it did.
STDAPI_(DWORD) VX410RegistryStoreFailures();
