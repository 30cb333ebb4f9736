// The JScript counterpart of codecs.vbs: the client's signal encoded and
// decoded through the registered engine, what came back written into the
// folder given as the first argument (UTF-16 text files hold the bytes as
// they are, after a two-byte mark). The samples go in as a script array;
// decoded samples come out through a second engine set to 16-bit PCM,
// whose bytes are the samples. Exits 1 at the first failed call, as the
// host's own exit code is 0 whatever happens.
var dir = WScript.Arguments(0);
var fso = new ActiveXObject("Scripting.FileSystemObject");

function signal(frames, channels) {
  var s = [];
  for (var i = 0; i < frames * channels; i++) s.push(((i * 37) % 200 - 100) * 80);
  return s;
}

function newEngine(rate, channels) {
  var z = new ActiveXObject("QelZanthe2.Zanthe2");
  z.SetFormatArray(rate, channels);
  return z;
}

function select(z, name, rate, channels) {
  if (name == "g726") z.SetFormatG726(8000, 4);
  else if (name == "alaw") z.SetFormatALAW(8000, 1);
  else if (name == "mp3") z.SetFormatMP3(rate, 128, channels);
  else z.SetFormatOggVorbis(rate, channels, 128, 0, 0);
}

function save(name, parts) {
  var f = fso.CreateTextFile(dir + "\\" + name + ".bin", true, true);
  for (var i = 0; i < parts.length; i++) f.Write(parts[i]);
  f.Close();
}

function roundTrip(name, rate, channels, formatType, frames) {
  var enc = newEngine(rate, channels);
  select(enc, name, rate, channels);
  if (enc.InitEncoder(formatType) == 0) throw new Error(name + ": the encoder did not start");
  var coded = enc.EncodeArray(signal(frames, channels));
  var tail = enc.EncodeArray(null);
  if (name == "g726" || name == "alaw") save(name + "_enc", [coded, tail]);

  var dec = newEngine(rate, channels);
  select(dec, name, rate, channels);
  dec.InitDecoder(formatType);
  var pcm = newEngine(rate, channels);
  pcm.SetFormatPCM(rate, channels, 16);
  pcm.InitEncoder(1);
  save(name + "_dec", [pcm.EncodeArray(dec.DecodeArray(coded)), pcm.EncodeArray(dec.DecodeArray(tail)),
                       pcm.EncodeArray(dec.DecodeArray(null))]);
}

try {
  roundTrip("g726", 8000, 1, 5, 800);
  roundTrip("alaw", 8000, 1, 1, 800);
  roundTrip("mp3", 44100, 2, 2, 4608);
  roundTrip("ogg", 44100, 2, 6, 8192);
} catch (e) {
  WScript.Echo("codecs.js: " + e.message + " (" + (e.number >>> 0).toString(16) + ")");
  WScript.Quit(1);
}
WScript.Echo("codecs.js: done");
WScript.Quit(0);
