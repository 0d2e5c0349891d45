// The camera control from JScript, as a page or a script uses it: created by
// its ProgID, the simulated camera chosen and opened, properties read, and
// the current picture copied synchronously to a BMP file and to its native
// file. Every check prints a line; the last line is the total, printed only
// when the script ran to its end (the script host exits 0 after an uncaught
// error, so a missing total is the failure).
//
// cscript //nologo script_host.js OUTDIR PICTURES
//   PICTURES: the picture numbers to copy, comma-separated ("1,2"); for each
//   N the script writes OUTDIR\pN.bmp and OUTDIR\pN.native.
var passed = 0, failed = 0;

function check(ok, what) {
  WScript.Echo((ok ? "ok    " : "FAIL  ") + what);
  if (ok) passed++; else failed++;
}

var fso = new ActiveXObject("Scripting.FileSystemObject");
var outDir = WScript.Arguments.Item(0);
var pictures = WScript.Arguments.Item(1).split(",");

var cam = new ActiveXObject("VX410Camera.VX410Camera.1");
check(cam !== null, "new ActiveXObject(\"VX410Camera.VX410Camera.1\")");
check(cam.LastErrorString(5).indexOf("InitControl") >= 0, "LastErrorString(5): " + cam.LastErrorString(5));

// Before InitControl a camera member is refused: an exception, LastError 5.
var refused = false;
try {
  cam.CurCamera = 1;
} catch (e) {
  refused = true;
}
check(refused && cam.LastError == 5, "CurCamera before InitControl throws, LastError " + cam.LastError);

cam.InitControl();
check(cam.LastError == 0 && cam.NumCamAvailable >= 1, "InitControl finds " + cam.NumCamAvailable + " camera(s)");
cam.CurCamera = 1;
check(cam.CurCamera == 1, "CurCamera = 1");
cam.InitCurCamera();
check(cam.LastError == 0, "InitCurCamera");
check(cam.CameraType == "OSTREL VX410", "CameraType: " + cam.CameraType);
check(cam.SerialPortNumber == 1, "SerialPortNumber: " + cam.SerialPortNumber);
check(cam.CameraHorzResolution(1) == 640 && cam.CameraVertResolution(1) == 480,
      "CameraHorzResolution(1) x CameraVertResolution(1): " + cam.CameraHorzResolution(1) + " x " +
      cam.CameraVertResolution(1));
check(cam.TotalImages >= pictures.length, "TotalImages: " + cam.TotalImages);
// Dates are read by the VBScript: Wine's JScript engine cannot take a
// VT_DATE value (E_NOTIMPL).
check(cam.FirmwareVersionString.length > 0 && cam.FirmwareVersionNumber > 0,
      "firmware " + cam.FirmwareVersionString + " (" + cam.FirmwareVersionNumber + ")");
check(cam.IsPresent != 0 && cam.CameraID.length <= 32, "IsPresent, CameraID \"" + cam.CameraID + "\"");

for (var i = 0; i < pictures.length; i++) {
  var n = parseInt(pictures[i], 10);
  cam.CurrentImage = n;
  check(cam.LastError == 0 && cam.CurrentImage == n, "CurrentImage = " + n + ": " + cam.CurImageName);
  var r = cam.NumCurImageResolutions;
  var w = cam.CurImageHorzResolution(r), h = cam.CurImageVertResolution(r);
  var bmp = outDir + "\\p" + n + ".bmp", nativeFile = outDir + "\\p" + n + ".native";
  if (fso.FileExists(bmp)) fso.DeleteFile(bmp);
  if (fso.FileExists(nativeFile)) fso.DeleteFile(nativeFile);

  cam.CopyCurImageToBMPFileSync(r, bmp);
  check(cam.LastError == 0 && fso.FileExists(bmp), "CopyCurImageToBMPFileSync " + r + " (" + w + " x " + h +
        ") of picture " + n);
  // The 14-byte file header, the 40-byte bitmap header, rows of 3 bytes a
  // pixel padded to 4.
  var expected = 54 + Math.floor((w * 3 + 3) / 4) * 4 * h;
  if (fso.FileExists(bmp))
    check(fso.GetFile(bmp).Size == expected, "the BMP file of picture " + n + " holds " + fso.GetFile(bmp).Size +
          " bytes, " + expected + " expected");

  cam.CopyCurImageToNativeFileSync(nativeFile);
  check(cam.LastError == 0 && fso.FileExists(nativeFile), "CopyCurImageToNativeFileSync of picture " + n);
}

cam.CloseCurCamera();
check(cam.LastError == 0, "CloseCurCamera");
cam = null;
WScript.Echo("jscript: " + passed + " passed, " + failed + " failed");
