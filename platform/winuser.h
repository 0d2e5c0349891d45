// User-interface services with the real platform's names: per-thread message
// queues and waits that also wake for messages, the clipboard, and string
// resources. No windows are offered: messages are thread messages, plus the
// private messages the COM runtime posts for calls between threads, which
// DispatchMessageA runs.
#pragma once

#include "platform/kernel.h"

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// A thread gets its queue at CoInitialize, OleInitialize or its first
// PeekMessageA/GetMessageA; the queue ends with the thread's last
// CoUninitialize or with the thread. hwnd must be null (thread messages) and
// the filter range 0, 0 (every message) or a range of message numbers.
STDAPI_(BOOL) PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
// Blocks until a message arrives; FALSE for WM_QUIT, -1 on error.
STDAPI_(BOOL) GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
STDAPI_(BOOL) TranslateMessage(const MSG* msg);  // nothing to translate: FALSE
// Runs the COM runtime's cross-thread calls; thread messages are left to the
// caller's loop (returns 0).
STDAPI_(LRESULT) DispatchMessageA(const MSG* msg);
// Fails with ERROR_INVALID_THREAD_ID when the thread has no queue.
STDAPI_(BOOL) PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
STDAPI_(void) PostQuitMessage(int exitCode);

constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_INPUT = 0x0407;
constexpr DWORD QS_ALLEVENTS = 0x04BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;
// Like WaitForMultipleObjects, and also returns WAIT_OBJECT_0 + count while
// the calling thread's queue holds a message (any wakeMask that includes
// posted messages; all messages here are posted ones).
STDAPI_(DWORD) MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                         DWORD wakeMask);

// ---- clipboard ------------------------------------------------------------------
// Kept by the process. Data handles are global memory (GlobalAlloc); after
// SetClipboardData the clipboard owns the block and frees it when emptied.
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;
// Fails (ERROR_ACCESS_DENIED) while another thread has it open.
STDAPI_(BOOL) OpenClipboard(HWND newOwner);
STDAPI_(BOOL) EmptyClipboard();
STDAPI_(HANDLE) SetClipboardData(UINT format, HANDLE mem);
STDAPI_(HANDLE) GetClipboardData(UINT format);  // owned by the clipboard
STDAPI_(BOOL) IsClipboardFormatAvailable(UINT format);
STDAPI_(BOOL) CloseClipboard();

// ---- string resources --------------------------------------------------------
// Copies string `id` (16 bits) of the module's string table into the buffer,
// truncated to bufferMax - 1 characters plus a NUL (never splitting a UTF-8
// sequence); returns the characters copied. A missing string gives 0 and an
// empty buffer. LoadStringW with bufferMax 0 stores a read-only pointer to
// the string's UTF-16 text (not terminated) in *buffer and returns its length.
STDAPI_(int) LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
STDAPI_(int) LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

// ---- icons ---------------------------------------------------------------------
// An icon resource is a group (RT_GROUP_ICON: a directory of images) whose
// entries name RT_ICON images: a bitmap header with the doubled height, the
// colours (24 or 32 bits per pixel, or a colour table for 1, 4 or 8) and a
// 1-bit AND mask, rows bottom-up. LoadIconA takes the image of the group
// closest to 32 x 32; the handle is destroyed with DestroyIcon.
struct HACCEL__;
using HACCEL = HACCEL__*;
STDAPI_(HICON) LoadIconA(HINSTANCE instance, LPCSTR name);
STDAPI_(BOOL) DestroyIcon(HICON icon);
// Draws the icon at its own size with its top-left corner at (x, y): each
// pixel of the surface is ANDed with the mask and XORed with the colour.
STDAPI_(BOOL) DrawIcon(HDC dc, int x, int y, HICON icon);
// The icon size the system uses: 32 x 32.
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
STDAPI_(int) GetSystemMetrics(int index);
