// The ffmpeg side of the live view, pure: command lines, what ffmpeg's standard error says about
// a stream or a failure, and the masking of passwords in any text that may be shown or logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvr {

// The last arguments of every live process: an mp4 muxer option that changes nothing that is
// sent, then the pipe. They tell a live process apart from a recorder (whose line ends in a
// segment file name) and from any other ffmpeg.
inline constexpr const char* kMarcaVivo = "title=nvr-vivo";

// The command line of this system's live processes and nothing else (extended regular
// expression, against the arguments joined by spaces, as pgrep/pkill -f see them).
inline constexpr const char* kModelloVivi = "^ffmpeg .* -metadata title=nvr-vivo pipe:1$";

// The live process for stream `url`: the first video track copied (no re-encoding, no audio)
// into fragmented MP4 on standard output, a fragment at each key frame and at most every 0.5 s.
// For an "rtsp..." stream (any letter case), TCP transport and a 5 s socket time-out, named by
// `major` as the recorders name it ("-stimeout" below 5, "-timeout" from 5).
std::vector<std::string> argomenti_vivo(const std::string& url, int major);

// One JPEG picture of stream `url` on standard output, with the input's description on
// standard error (log level "info") for info_da_stderr; time-out options as argomenti_vivo.
std::vector<std::string> argomenti_foto_flusso(const std::string& url, int major);

// One JPEG picture of the first frame of the MP4 file `percorso` on standard output.
std::vector<std::string> argomenti_foto_file(const std::string& percorso);

// What ffmpeg tells about a stream's video before it reads it.
struct InfoFlusso {
  std::string codec;  // ffmpeg's name: "h264", "hevc", ...
  int larghezza = 0;
  int altezza = 0;
  double fps = 0.0;  // 0 when it does not say
};

// The first video stream described in ffmpeg's standard error ("Stream #0:0: Video: h264
// (High), yuv420p(progressive), 640x360 [SAR 1:1 DAR 16:9], 25 fps, ..."); nothing without one.
std::optional<InfoFlusso> info_da_stderr(std::string_view err);

// Why ffmpeg could not read a stream.
enum class Guasto {
  rifiutata,        // nothing listens at that address and port
  credenziali,      // 401: wrong user or password
  percorso,         // 404: no such stream path
  tempo_scaduto,    // no answer in time
  irraggiungibile,  // unknown host name, no route, network down
  non_video,        // the stream has no video, or is not a stream ffmpeg understands
  altro,
};
// The cause, from ffmpeg's standard error `err`, its exit code `codice` (124: our own time limit
// ran out) and how many seconds it ran (reaching the 5 s socket time-out means no answer).
Guasto classifica_guasto(std::string_view err, int codice, double secondi);

// A plain Italian sentence naming the cause classifica_guasto finds; for Guasto::altro it
// quotes ffmpeg's last line. The password of `url`, and that of any URL quoted, never appear.
std::string motivo_guasto(std::string_view err, int codice, double secondi, const std::string& url);

// `testo` with the password of every URL in it ("scheme://user:password@host") replaced by
// "***", and every other occurrence of `url`'s own password (as written or percent-decoded)
// too when it has at least 4 characters. Text without passwords comes back as it is.
std::string senza_password(std::string_view testo, std::string_view url = "");

}  // namespace nvr
