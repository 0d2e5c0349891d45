// A host of the registered control, as a script host drives it: created by
// its ProgID, members found by name (GetIDsOfNames) and called through
// IDispatch::Invoke. With "camera FOLDER", a simulated camera is found,
// chosen and opened (the driver library must be reachable), and every picture
// is copied to FOLDER: "N-rR.bmp" at each of its resolutions R and "N.native"
// (the camera's own file), for comparison with the other builds' copies.
//
//   dispatch_client TEXT_OF_ERROR_5 [camera FOLDER]
// One "ok"/"FAIL" line per check, then "end of checks"; the exit status is
// the number of failures.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com.h"

namespace {

int g_failed = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++g_failed;
}

// Converts in two passes: the first call only measures the UTF-8 size, the second fills a string
// of that size. Because the length n is given, no terminator is counted, so the result holds
// exactly the BSTR's characters; a failed or empty conversion gives "".
std::string Narrow(const OLECHAR* s, UINT n) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
  return out;
}

// Widens byte by byte, so only ASCII names (the member names below) come through unchanged.
std::wstring Wide(const char* s) {
  std::wstring out;
  for (; *s; ++s) out += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return out;
}

// Holds one IDispatch reference and releases it on destruction, so a Control must be built only
// from a pointer whose reference it may take over.
class Control {
 public:
  explicit Control(IDispatch* d) : d_(d) {}
  ~Control() { d_->Release(); }

  // DISPID_UNKNOWN stands for both a refused name and a failed lookup, so callers cannot tell the
  // two apart.
  DISPID Id(const char* name) {
    std::wstring wide = Wide(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
  }

  // Calls member `name` with `flags`; the arguments in their written order.
  HRESULT Invoke(const char* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
    DISPID id = Id(name);
    if (id == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    // IDispatch expects the arguments last first: for CopyCurImageToBMPFileSync(r, file),
    // rgvarg[0] is the file and rgvarg[1] is r.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    DISPID put = DISPID_PROPERTYPUT;
    // A property put must name its value as the DISPID_PROPERTYPUT argument. Only the exact flag
    // counts here, so combined flags go through as a plain call.
    if (flags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    EXCEPINFO info{};
    UINT argErr = 0;
    if (result) VariantInit(result);
    HRESULT hr = d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &argErr);
    // The arguments were built by I4/Str for this call, so Invoke owns them and frees any BSTR
    // once the call returns.
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }

  // A property or method result as a number; -99999 when the call fails.
  long Long(const char* name, WORD flags = DISPATCH_PROPERTYGET, std::vector<VARIANT> args = {}) {
    VARIANT r;
    if (FAILED(Invoke(name, flags, std::move(args), &r))) return -99999;
    VARIANT n;
    VariantInit(&n);
    // Any result the system can convert to a 4-byte integer counts, for example a VT_I2 or
    // VT_BOOL, so callers need not know the member's declared type.
    long value = SUCCEEDED(VariantChangeType(&n, &r, 0, VT_I4)) ? n.lVal : -99999;
    VariantClear(&r);
    return value;
  }

  std::string Text(const char* name, std::vector<VARIANT> args = {}) {
    VARIANT r;
    // Anything other than a returned string is reported as "<failed>", which no real error text is
    // expected to equal.
    if (FAILED(Invoke(name, DISPATCH_PROPERTYGET, std::move(args), &r)) || r.vt != VT_BSTR) return "<failed>";
    std::string s = Narrow(r.bstrVal, SysStringLen(r.bstrVal));
    VariantClear(&r);
    return s;
  }

 private:
  IDispatch* d_;
};

VARIANT I4(long v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

VARIANT Str(const std::string& text) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  std::wstring wide;
  // With length -1 the count n includes the terminator: "ab" gives n = 3, and the resize to n - 1
  // keeps the two characters.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n > 0) {
    wide.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n - 1));
  }
  x.bstrVal = SysAllocString(wide.c_str());
  return x;
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  // A directory with the expected name does not count, so a copy that made a folder instead of a
  // file fails its check.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 100 is kept apart from the normal exit status, which counts failures and stays below
  // it in any run with fewer than 100 failed checks.
  if ((argc != 2 && argc != 4) || (argc == 4 && std::strcmp(argv[2], "camera") != 0)) {
    std::fprintf(stderr, "usage: dispatch_client TEXT_OF_ERROR_5 [camera FOLDER]\n");
    return 100;
  }
  // Creates a single-threaded apartment for this thread; all control calls below are made from it.
  if (FAILED(CoInitialize(nullptr))) return 100;
  CLSID clsid{}, current{};
  Check(SUCCEEDED(CLSIDFromProgID(L"VX410Camera.VX410Camera", &clsid)), "the ProgID names a class");
  Check(SUCCEEDED(CLSIDFromProgID(L"VX410Camera.VX410Camera.1", &current)) && current == clsid,
        "the ProgID with its version names the same class");
  IDispatch* dispatch = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&dispatch));
  Check(SUCCEEDED(hr) && dispatch, "CoCreateInstance by ProgID gives the control's IDispatch");
  Check(GetModuleHandleW(L"VX410.ocx") != nullptr, "the module is loaded while the control lives");
  // The Control's destructor at the end of this block drops the only reference. That must happen
  // before the unload loop below, or the module would never become free.
  if (dispatch) {
    Control control(dispatch);
    // Only the lowercase spelling is asked for, so success shows that the lookup ignores case; the
    // number 3 is the DISPID the control assigns to LastError.
    Check(control.Id("lasterror") == 3, "GetIDsOfNames finds LastError without regard to case (DISPID 3)");
    Check(control.Id("NoSuchMember") == DISPID_UNKNOWN, "GetIDsOfNames refuses an unknown name");
    Check(control.Long("LastError") == 0, "LastError is 0 on a new control");
    const std::string text = control.Text("LastErrorString", {I4(5)});
    Check(text == argv[1], "LastErrorString(5) is the module's string 10181: \"" + text + "\"");
    // The returned value is ignored: the call exists only for the LastError it leaves behind.
    control.Long("CurCamera");
    Check(control.Long("LastError") == 5, "CurCamera before InitControl leaves LastError 5");
    control.Long("TotalImages");
    Check(control.Long("LastError") == 7, "TotalImages with no camera open leaves LastError 7");
    if (argc == 4) {
      Check(SUCCEEDED(control.Invoke("InitControl", DISPATCH_METHOD, {}, nullptr)) && control.Long("LastError") == 0,
            "InitControl finds the cameras");
      Check(control.Long("NumCamAvailable") >= 1, "at least one camera is available");
      // Selects the first camera by its number, as the control counts cameras from 1.
      Check(SUCCEEDED(control.Invoke("CurCamera", DISPATCH_PROPERTYPUT, {I4(1)}, nullptr)), "CurCamera = 1");
      Check(SUCCEEDED(control.Invoke("InitCurCamera", DISPATCH_METHOD, {}, nullptr)) &&
                control.Long("LastError") == 0,
            "InitCurCamera opens the camera");
      const long total = control.Long("TotalImages");
      Check(total > 0, "the camera holds pictures: " + std::to_string(total));
      Check(control.Long("CurImageHorzResolution", DISPATCH_PROPERTYGET, {I4(1)}) > 0,
            "the current picture has a width");
      const std::string folder = argv[3];
      // Pictures and resolutions are numbered from 1 to their counts, so each file name carries
      // the same numbers a script would use.
      for (long picture = 1; picture <= total; ++picture) {
        const std::string name = folder + "\\" + std::to_string(picture);
        Check(SUCCEEDED(control.Invoke("CurrentImage", DISPATCH_PROPERTYPUT, {I4(picture)}, nullptr)) &&
                  control.Long("LastError") == 0,
              "CurrentImage = " + std::to_string(picture));
        const long resolutions = control.Long("NumCurImageResolutions");
        Check(resolutions >= 1, "picture " + std::to_string(picture) + " has " + std::to_string(resolutions) +
                                    " resolutions");
        for (long r = 1; r <= resolutions; ++r) {
          const std::string file = name + "-r" + std::to_string(r) + ".bmp";
          // The sync copy returns only when the file is written, so FileExists right after it is a
          // fair test.
          HRESULT copied = control.Invoke("CopyCurImageToBMPFileSync", DISPATCH_METHOD, {I4(r), Str(file)}, nullptr);
          Check(SUCCEEDED(copied) && control.Long("LastError") == 0 && FileExists(file),
                "CopyCurImageToBMPFileSync(" + std::to_string(r) + ") of picture " + std::to_string(picture));
        }
        const std::string native = name + ".native";
        HRESULT copied = control.Invoke("CopyCurImageToNativeFileSync", DISPATCH_METHOD, {Str(native)}, nullptr);
        Check(SUCCEEDED(copied) && control.Long("LastError") == 0 && FileExists(native),
              "CopyCurImageToNativeFileSync of picture " + std::to_string(picture));
      }
      Check(SUCCEEDED(control.Invoke("CloseCurCamera", DISPATCH_METHOD, {}, nullptr)) &&
                control.Long("LastError") == 0,
            "CloseCurCamera closes the camera");
    }
  }
  // With the control gone the module agrees to be unloaded (DllCanUnloadNow),
  // and the system frees it: at once, or at its next round for a library
  // that has just become free.
  bool unloaded = false;
  // Bounds the wait to 100 rounds of 20 ms, about two seconds, so a module that never unloads
  // fails the check instead of hanging the run.
  for (int round = 0; round < 100 && !unloaded; ++round) {
    CoFreeUnusedLibrariesEx(0, 0);
    unloaded = GetModuleHandleW(L"VX410.ocx") == nullptr;
    if (!unloaded) Sleep(20);
  }
  Check(unloaded, "the system unloads the module once the control is released");
  CoUninitialize();
  std::printf("end of checks\n");
  // The failure count is the exit status, so 0 means every check passed.
  return g_failed;
}
