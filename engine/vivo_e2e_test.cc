// The live view against Debian's ffmpeg and the live RTSP test camera on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/mp4_frammenti.h"
#include "engine/registratori.h"
#include "engine/vivo.h"
#include "engine/vivo_ffmpeg.h"
#include "engine/vivo_foto.h"
#include "storage/comando.h"
#include "testing/ambiente.h"
#include "testing/azzera.h"
#include "testing/camera_rtsp.h"
#include "testing/processi.h"

namespace nvr {
namespace {

using Orologio = std::chrono::steady_clock;

double secondi_da(Orologio::time_point t0) {
  return std::chrono::duration<double>(Orologio::now() - t0).count();
}

// Reads viewer `v` until `basta` says so on the bytes gathered, or it ends, or `secondi` pass.
template <class F>
std::string leggi_finche(Spettatore& v, double secondi, F basta, Lettura* fine = nullptr) {
  std::string tutto;
  const auto t0 = Orologio::now();
  while (!basta(tutto) && secondi_da(t0) < secondi) {
    Lettura l = v.prossimo(0.5);
    if (l.stato == Lettura::Stato::dati) tutto += l.dati;
    if (l.stato == Lettura::Stato::finito) {
      if (fine) *fine = l;
      break;
    }
  }
  return tutto;
}

// The pieces a stream's bytes make.
std::vector<PezzoMp4> pezzi(const std::string& flusso) {
  LettoreMp4 l;
  auto p = l.leggi(flusso);
  EXPECT_TRUE(p.ok()) << p.errore().messaggio;
  return p.ok() ? p.valore() : std::vector<PezzoMp4>{};
}

// The box types at the top of a stream, in order.
std::vector<std::string> box_in_cima(const std::string& s) {
  std::vector<std::string> tipi;
  for (std::size_t p = 0; p + 8 <= s.size();) {
    std::uint32_t n =
        (static_cast<unsigned char>(s[p]) << 24) | (static_cast<unsigned char>(s[p + 1]) << 16) |
        (static_cast<unsigned char>(s[p + 2]) << 8) | static_cast<unsigned char>(s[p + 3]);
    tipi.push_back(s.substr(p + 4, 4));
    if (n < 8) break;
    p += n;
  }
  return tipi;
}

// A TCP port that takes connections and never answers; closed on destruction.
struct PortaMuta {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int porta = 0;
  PortaMuta() {
    sockaddr_in ind{};
    ind.sin_family = AF_INET;
    ind.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof ind;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ind), sizeof ind) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ind), &n) == 0)
      porta = ntohs(ind.sin_port);
  }
  ~PortaMuta() { ::close(fd); }
};

class VivoE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { camera_ = testing::CameraRtsp::avvia(&motivo_); }
  static void TearDownTestSuite() { camera_.reset(); }
  void SetUp() override {
    azzera_stato_per_test();
    if (!ffmpeg_presente()) GTEST_SKIP() << "ffmpeg non installato";
    if (!camera_) GTEST_SKIP() << "telecamera RTSP di prova non avviata: " << motivo_;
  }
  void TearDown() override { azzera_stato_per_test(); }

  static Camera camera(CamId id, const std::string& url) {
    Camera c;
    c.id = id;
    c.nome = "Vivo" + std::to_string(id);
    c.url = url;
    c.attiva = true;
    return c;
  }

  static inline std::unique_ptr<testing::CameraRtsp> camera_;
  static inline std::string motivo_;
};

// Two viewers share one ffmpeg; the stream is ftyp, moov, then moof/mdat pairs; a late viewer
// starts on a key frame; a picture comes from the live source; the process ends a few seconds
// after the last viewer leaves, not before.
TEST_F(VivoE2eTest, SpettatoriCondividonoUnProcesso) {
  const Camera cam = camera(41, camera_->url());
  const auto t0 = Orologio::now();
  auto v1 = guarda_dal_vivo(cam);
  auto v2 = guarda_dal_vivo(cam);
  ASSERT_TRUE(v1.ok() && v2.ok());
  auto vivi = vivi_in_corso();
  ASSERT_EQ(vivi.size(), 1u);
  EXPECT_EQ(vivi[0].spettatori, 2);
  const pid_t pid = vivi[0].pid;
  ASSERT_GT(pid, 0);
  // The kernel publishes the new argument list a moment after posix_spawn returns.
  const auto attesa = Orologio::now();
  while (testing::riga_di_comando(pid).empty() && secondi_da(attesa) < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::riga_di_comando(pid), argomenti_vivo(cam.url, _ffmpeg_major()));
  RisultatoComando figli =
      _comando({"pgrep", "-P", std::to_string(::getpid()), "-f", kModelloVivi}, 10);
  EXPECT_EQ(figli.out, std::to_string(pid) + "\n");

  auto ha_frammenti = [](int n) {
    return [n](const std::string& s) {
      auto t = box_in_cima(s);
      return std::count(t.begin(), t.end(), "mdat") >= n;
    };
  };
  std::string primo = leggi_finche(*v1.valore(), 10, ha_frammenti(1));
  std::printf("primo frammento dopo %.2f s\n", secondi_da(t0));
  primo += leggi_finche(*v1.valore(), 10, ha_frammenti(4));
  std::string secondo = leggi_finche(*v2.valore(), 10, ha_frammenti(4));
  auto tipi = box_in_cima(primo);
  ASSERT_GE(tipi.size(), 4u);
  EXPECT_EQ(tipi[0], "ftyp");
  EXPECT_EQ(tipi[1], "moov");
  for (std::size_t i = 2; i + 1 < tipi.size(); i += 2) {
    EXPECT_EQ(tipi[i], "moof") << i;
    EXPECT_EQ(tipi[i + 1], "mdat") << i;
  }
  auto info = v1.valore()->info();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->codec.starts_with("avc1.")) << info->codec;
  EXPECT_EQ(info->larghezza, 640);
  EXPECT_EQ(info->altezza, 360);
  EXPECT_EQ(secondo.substr(0, 64), primo.substr(0, 64));

  std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // the next key frame is not first
  auto tardi = guarda_dal_vivo(cam);
  ASSERT_TRUE(tardi.ok());
  auto p = pezzi(leggi_finche(*tardi.valore(), 5, ha_frammenti(1)));
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0].tipo, PezzoMp4::Tipo::inizializzazione);
  EXPECT_TRUE(p[1].chiave);
  vivi = vivi_in_corso();
  ASSERT_EQ(vivi.size(), 1u);
  EXPECT_EQ(vivi[0].pid, pid);
  EXPECT_EQ(vivi[0].spettatori, 3);
  std::printf("in memoria: %zu byte dopo %zu frammenti\n", vivi[0].byte_memoria, vivi[0].frammenti);

  auto foto = istantanea_jpeg(cam);
  ASSERT_TRUE(foto.ok()) << foto.errore().messaggio;
  EXPECT_EQ(foto.valore().substr(0, 2), "\xFF\xD8");

  v1 = Errore{};
  v2 = Errore{};
  tardi = Errore{};
  const auto uscito = Orologio::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(testing::stato_processo(pid).has_value()) << "fermato prima dell'attesa";
  EXPECT_TRUE(testing::attendi_sparito(pid, 6));
  std::printf("processo finito %.2f s dopo l'ultimo spettatore\n", secondi_da(uscito));
  EXPECT_TRUE(vivi_in_corso().empty());
}

// A camera that is not there, or that takes the connection and says nothing, ends the viewer
// with a reason in time; the connection test says the same without the password.
TEST_F(VivoE2eTest, TelecameraAssenteOMuta) {
  PortaMuta muta;
  ASSERT_GT(muta.porta, 0);
  const int chiusa = testing::porta_libera();
  struct Caso {
    std::string url;
    const char* parola;
  } casi[] = {
      {"rtsp://utente:segretissima@127.0.0.1:" + std::to_string(chiusa) + "/cam", "rifiutata"},
      {"rtsp://utente:segretissima@127.0.0.1:" + std::to_string(muta.porta) + "/cam",
       "tempo scaduto"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.url);
    auto t0 = Orologio::now();
    auto v = guarda_dal_vivo(camera(42, c.url));
    ASSERT_TRUE(v.ok()) << v.errore().messaggio;
    Lettura fine;
    std::string dati = leggi_finche(
        *v.valore(), 10, [](const std::string&) { return false; }, &fine);
    EXPECT_EQ(fine.stato, Lettura::Stato::finito);
    EXPECT_LT(secondi_da(t0), 7.0);
    EXPECT_NE(fine.motivo.find(c.parola), std::string::npos) << fine.motivo;
    EXPECT_EQ(fine.motivo.find("segretissima"), std::string::npos) << fine.motivo;

    t0 = Orologio::now();
    auto prova = prova_connessione(c.url);
    ASSERT_FALSE(prova.ok());
    EXPECT_LT(secondi_da(t0), 7.0);
    EXPECT_NE(prova.errore().messaggio.find(c.parola), std::string::npos)
        << prova.errore().messaggio;
    EXPECT_EQ(prova.errore().messaggio.find("segretissima"), std::string::npos);
  }
  auto buona = prova_connessione(camera_->url());
  ASSERT_TRUE(buona.ok()) << buona.errore().messaggio;
  EXPECT_EQ(buona.valore().codec, "h264");
  EXPECT_EQ(buona.valore().larghezza, 640);
  EXPECT_EQ(buona.valore().altezza, 360);
  EXPECT_DOUBLE_EQ(buona.valore().fps, 25.0);
  EXPECT_EQ(buona.valore().jpeg.substr(0, 2), "\xFF\xD8");

  // Without ffmpeg on PATH the viewer gets the recorders' words.
  testing::CartellaTemporanea vuota;
  testing::VariabileDiProva path("PATH", vuota.percorso());
  auto senza = guarda_dal_vivo(camera(43, camera_->url()));
  ASSERT_FALSE(senza.ok());
  EXPECT_TRUE(senza.errore().messaggio.starts_with("ffmpeg non parte: "))
      << senza.errore().messaggio;
}

}  // namespace
}  // namespace nvr
