' The camera control from VBScript, as a page or a script uses it: created by
' its ProgID, the simulated camera chosen and opened, properties read, and
' the current picture copied synchronously to a BMP file and to its native
' file. Every check prints a line; the last line is the total, printed only
' when the script ran to its end (the script host exits 0 after an uncaught
' error, so a missing total is the failure).
'
' cscript //nologo script_host.vbs OUTDIR PICTURES
'   PICTURES: the picture numbers to copy, comma-separated ("1,2"); for each
'   N the script writes OUTDIR\pN.bmp and OUTDIR\pN.native.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(ok, what)
  If ok Then
    WScript.Echo "ok    " & what
    passed = passed + 1
  Else
    WScript.Echo "FAIL  " & what
    failed = failed + 1
  End If
End Sub

Dim fso, outDir, pictures, cam
Set fso = CreateObject("Scripting.FileSystemObject")
outDir = WScript.Arguments(0)
pictures = Split(WScript.Arguments(1), ",")

Set cam = CreateObject("VX410Camera.VX410Camera")
Check Not (cam Is Nothing), "CreateObject(""VX410Camera.VX410Camera"")"
Check cam.LastErrorString(0) = "No Error.", "LastErrorString(0) is ""No Error."""
Check cam.CameraType = "OSTREL VX400/VX410", "CameraType before a camera is open: " & cam.CameraType

cam.InitControl
Check cam.LastError = 0, "InitControl"
Check cam.NumCamAvailable >= 1, "NumCamAvailable: " & cam.NumCamAvailable
Check InStr(cam.CameraDescription(1), "serial port 1") > 0, "CameraDescription(1): " & cam.CameraDescription(1)

' A refused value is a script error with the control's code in LastError.
Dim refused
On Error Resume Next
cam.CurCamera = 0
refused = Err.Number
On Error GoTo 0
Check refused <> 0 And cam.LastError = 4, "CurCamera = 0 is refused with LastError 4 (error " & Hex(refused) & ")"

cam.CurCamera = 1
cam.InitCurCamera
Check cam.LastError = 0, "InitCurCamera"
Check cam.CameraType = "OSTREL VX410", "CameraType: " & cam.CameraType
Check cam.SerialPortNumber = 1, "SerialPortNumber: " & cam.SerialPortNumber
Check cam.NumCameraResolutions = 2, "NumCameraResolutions: " & cam.NumCameraResolutions
Check cam.CameraHorzResolution(2) = 1152 And cam.CameraVertResolution(2) = 864, _
      "CameraHorzResolution(2) x CameraVertResolution(2): " & cam.CameraHorzResolution(2) & " x " & cam.CameraVertResolution(2)
Check cam.TotalImages >= UBound(pictures) + 1, "TotalImages: " & cam.TotalImages
Check VarType(cam.DateTime) = vbDate, "DateTime is a date: " & cam.DateTime
Check Len(cam.FirmwareVersionString) > 0, "FirmwareVersionString: " & cam.FirmwareVersionString

Dim p, n, r, w, h, bmp, native, expected
For Each p In pictures
  n = CLng(p)
  cam.CurrentImage = n
  Check cam.LastError = 0 And cam.CurrentImage = n, "CurrentImage = " & n & ": " & cam.CurImageName & " (" & cam.CurImageFileType & ")"
  r = cam.NumCurImageResolutions
  w = cam.CurImageHorzResolution(r)
  h = cam.CurImageVertResolution(r)
  bmp = outDir & "\p" & n & ".bmp"
  native = outDir & "\p" & n & ".native"
  If fso.FileExists(bmp) Then fso.DeleteFile bmp
  If fso.FileExists(native) Then fso.DeleteFile native

  cam.CopyCurImageToBMPFileSync r, bmp
  Check cam.LastError = 0 And fso.FileExists(bmp), "CopyCurImageToBMPFileSync " & r & " (" & w & " x " & h & ") of picture " & n
  ' The 14-byte file header, the 40-byte bitmap header, rows of 3 bytes a
  ' pixel padded to 4.
  expected = 54 + ((w * 3 + 3) \ 4) * 4 * h
  If fso.FileExists(bmp) Then
    Check fso.GetFile(bmp).Size = expected, "the BMP file of picture " & n & " holds " & fso.GetFile(bmp).Size & " bytes, " & expected & " expected"
  End If

  cam.CopyCurImageToNativeFileSync native
  Check cam.LastError = 0 And fso.FileExists(native), "CopyCurImageToNativeFileSync of picture " & n
Next

cam.CloseCurCamera
Check cam.LastError = 0, "CloseCurCamera"
Set cam = Nothing
WScript.Echo "vbscript: " & passed & " passed, " & failed & " failed"
