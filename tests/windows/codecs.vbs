' Encodes and decodes the client's signal through the registered engine, as
' a VBScript host does, and writes what it got into the folder given as the
' first argument (UTF-16 text files hold the bytes as they are, after a
' two-byte mark). Byte results are written as they come (G.726, A-law); the
' decoded samples of every format go through a second engine set to 16-bit
' PCM, whose bytes are the samples. Exits 1 at the first failed call: the
' host's own exit code is 0 whatever happens. Error trapping is set in each
' procedure, as VBScript keeps it per procedure.
Option Explicit
On Error Resume Next

Dim dir, fso
dir = WScript.Arguments(0)
Set fso = CreateObject("Scripting.FileSystemObject")
Check "FileSystemObject"

Sub Check(what)
  If Err.Number <> 0 Then
    WScript.Echo what & ": error " & Hex(Err.Number) & " " & Err.Description
    WScript.Quit 1
  End If
End Sub

Function Signal(frames, channels)
  On Error Resume Next
  Dim i, s
  ReDim s(frames * channels - 1)
  For i = 0 To frames * channels - 1
    s(i) = ((i * 37) Mod 200 - 100) * 80
  Next
  Signal = s
End Function

Sub Save(name, text)
  On Error Resume Next
  Dim f
  Set f = fso.CreateTextFile(dir & "\" & name & ".bin", True, True)
  f.Write text
  f.Close
  Check "writing " & name
End Sub

Function NewEngine(rate, channels)
  On Error Resume Next
  Dim z
  Set z = CreateObject("QelZanthe2.Zanthe2")
  Check "CreateObject"
  z.SetFormatArray rate, channels
  Check "SetFormatArray"
  Set NewEngine = z
End Function

' Samples as bytes: the engine's 16-bit PCM at the array's own format.
Function SampleText(pcm, samples, rate, channels)
  On Error Resume Next
  If IsEmpty(samples) Then
    SampleText = ""
    Exit Function
  End If
  Dim out
  out = pcm.EncodeArray(samples)
  Check "EncodeArray (PCM)"
  SampleText = CStr(out)
End Function

Sub RoundTrip(name, rate, channels, formatType, frames)
  On Error Resume Next
  Dim enc, dec, pcm, coded, tail, text
  Set enc = NewEngine(rate, channels)
  Select Case name
    Case "g726": enc.SetFormatG726 8000, 4
    Case "alaw": enc.SetFormatALAW 8000, 1
    Case "mp3": enc.SetFormatMP3 rate, 128, channels
    Case "ogg": enc.SetFormatOggVorbis rate, channels, 128, 0, 0
  End Select
  Check name & " selection"
  If enc.InitEncoder(formatType) = 0 Then
    WScript.Echo name & ": the encoder did not start"
    WScript.Quit 1
  End If
  coded = enc.EncodeArray(Signal(frames, channels))
  Check name & " EncodeArray"
  tail = enc.EncodeArray(Empty)
  Check name & " EncodeArray (end)"
  If name = "g726" Or name = "alaw" Then Save name & "_enc", CStr(coded) & CStr(tail)

  Set dec = NewEngine(rate, channels)
  Select Case name
    Case "g726": dec.SetFormatG726 8000, 4
    Case "alaw": dec.SetFormatALAW 8000, 1
    Case "mp3": dec.SetFormatMP3 rate, 128, channels
    Case "ogg": dec.SetFormatOggVorbis rate, channels, 128, 0, 0
  End Select
  dec.InitDecoder formatType
  Check name & " InitDecoder"
  Set pcm = NewEngine(rate, channels)
  pcm.SetFormatPCM rate, channels, 16
  pcm.InitEncoder 1
  Check name & " PCM engine"
  text = SampleText(pcm, dec.DecodeArray(coded), rate, channels)
  text = text & SampleText(pcm, dec.DecodeArray(tail), rate, channels)
  text = text & SampleText(pcm, dec.DecodeArray(Empty), rate, channels)
  Check name & " DecodeArray"
  Save name & "_dec", text
End Sub

RoundTrip "g726", 8000, 1, 5, 800
RoundTrip "alaw", 8000, 1, 1, 800
RoundTrip "mp3", 44100, 2, 2, 4608
RoundTrip "ogg", 44100, 2, 6, 8192
WScript.Echo "codecs.vbs: done"
WScript.Quit 0
