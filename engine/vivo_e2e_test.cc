// The live view against Debian's ffmpeg and the live RTSP test camera on 127.0.0.1.

#include <gtest/gtest.h>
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

// Reads viewer `v` until its stream makes `n` fragments, it ends, or `secondi` pass; answers the
// pieces, each checked to begin with the box it must (ftyp, then moof).
std::vector<PezzoMp4> leggi(Spettatore& v, std::size_t n, double secondi, Lettura* fine = nullptr) {
  LettoreMp4 lettore;
  std::vector<PezzoMp4> pezzi;
  for (const auto t0 = Orologio::now(); pezzi.size() <= n && secondi_da(t0) < secondi;) {
    Lettura l = v.prossimo(0.5);
    if (l.stato == Lettura::Stato::finito && fine) *fine = l;
    if (l.stato == Lettura::Stato::finito) break;
    auto nuovi = lettore.leggi(l.dati);
    EXPECT_TRUE(nuovi.ok());
    if (!nuovi.ok()) break;
    for (auto& p : nuovi.valore()) {
      EXPECT_EQ(p.dati.substr(4, 4), pezzi.empty() ? "ftyp" : "moof");
      pezzi.push_back(std::move(p));
    }
  }
  return pezzi;
}

class VivoE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { camera_ = testing::CameraRtsp::avvia(&motivo_); }
  static void TearDownTestSuite() { camera_.reset(); }
  void SetUp() override {
    azzera_stato_per_test();
    if (!ffmpeg_presente()) GTEST_SKIP() << "ffmpeg non installato";
    if (!camera_) GTEST_SKIP() << "telecamera RTSP di prova non avviata: " << motivo_;
  }
  void TearDown() override {
    camera_->riprendi();
    azzera_stato_per_test();
  }

  static Camera camera(CamId id, const std::string& url) {
    Camera c;
    c.id = id;
    c.nome = "Vivo" + std::to_string(id);
    c.url = url;
    return c;
  }

  static inline std::unique_ptr<testing::CameraRtsp> camera_;
  static inline std::string motivo_;
};

// Two viewers share one ffmpeg; the stream is ftyp+moov, then moof+mdat pieces; a late viewer
// starts on a key frame; a picture comes from the live source; the process ends a few seconds
// after the last viewer leaves, not before. A recorder of the same camera runs throughout,
// undisturbed: same process, same command line, a segment every two seconds.
TEST_F(VivoE2eTest, SpettatoriCondividonoUnProcesso) {
  const Camera cam = camera(41, camera_->url());
  testing::CartellaTemporanea tmp;
  Config cfg;
  cfg.cartella = tmp.percorso();
  cfg.segmento_sec = 2;
  ASSERT_EQ(_avvia(cfg, cam, "continua"), std::make_pair(true, std::string()));
  const pid_t registratore = registratore_di(cam.id)->proc->pid();
  const auto t0 = Orologio::now();
  auto v1 = guarda_dal_vivo(cam);
  auto v2 = guarda_dal_vivo(cam);
  ASSERT_TRUE(v1.ok() && v2.ok());
  auto vivi = vivi_in_corso();
  ASSERT_EQ(vivi.size(), 1u);
  const pid_t pid = vivi[0].pid;
  ASSERT_GT(pid, 0);
  // The kernel publishes the new argument list a moment after posix_spawn returns.
  while (testing::riga_di_comando(pid).empty() && secondi_da(t0) < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::riga_di_comando(pid), argomenti_vivo(cam.url, _ffmpeg_major()));
  RisultatoComando figli =
      _comando({"pgrep", "-P", std::to_string(::getpid()), "-f", kModelloVivi}, 10);
  EXPECT_EQ(figli.out, std::to_string(pid) + "\n");

  auto primi = leggi(*v1.valore(), 1, 10);
  std::printf("primo frammento dopo %.2f s\n", secondi_da(t0));
  ASSERT_GE(primi.size(), 2u);
  EXPECT_EQ(primi[0].tipo, PezzoMp4::Tipo::inizializzazione);
  EXPECT_NE(primi[0].dati.find("moov"), std::string::npos);
  EXPECT_TRUE(primi[1].chiave);
  EXPECT_GE(leggi(*v2.valore(), 4, 10).size(), 5u);
  auto info = v1.valore()->info();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->codec.starts_with("avc1.")) << info->codec;
  EXPECT_EQ(info->larghezza * 1000 + info->altezza, 640360);

  std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // past the first key frame
  auto tardi = guarda_dal_vivo(cam);
  ASSERT_TRUE(tardi.ok());
  auto suoi = leggi(*tardi.valore(), 1, 5);
  ASSERT_GE(suoi.size(), 2u);
  EXPECT_TRUE(suoi[1].chiave);
  vivi = vivi_in_corso();
  ASSERT_EQ(vivi.size(), 1u);
  EXPECT_EQ(vivi[0].spettatori, 3);
  std::printf("in memoria: %zu byte, %zu frammenti letti\n", vivi[0].byte_memoria,
              vivi[0].frammenti);

  auto foto = istantanea_jpeg(cam);
  ASSERT_TRUE(foto.ok()) << foto.errore().messaggio;
  EXPECT_EQ(foto.valore().substr(0, 2), "\xFF\xD8");

  v1 = Errore{}, v2 = Errore{}, tardi = Errore{};
  const auto uscito = Orologio::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(testing::stato_processo(pid).has_value()) << "fermato prima dell'attesa";
  EXPECT_TRUE(testing::attendi_sparito(pid, 6));
  std::printf("processo finito %.2f s dopo l'ultimo spettatore\n", secondi_da(uscito));
  EXPECT_TRUE(vivi_in_corso().empty());

  EXPECT_EQ(registratore_di(cam.id)->proc->pid(), registratore);
  EXPECT_FALSE(registratore_di(cam.id)->proc->terminato());
  EXPECT_EQ(testing::riga_di_comando(registratore),
            argomenti_ffmpeg(cam.url, 2, tmp / "Vivo41/in_corso", _ffmpeg_major()));
  std::size_t segmenti = 0;
  for (const auto& f : std::filesystem::directory_iterator(tmp / "Vivo41/in_corso"))
    segmenti += f.path().extension() == ".mp4";
  EXPECT_GE(segmenti, static_cast<std::size_t>(secondi_da(t0) / 2) - 1);
  _ferma(cam.id);
}

// A camera that is not there, or that takes the connection and says nothing (frozen), ends the
// viewer with a reason in time; the connection test says the same, never the password.
TEST_F(VivoE2eTest, TelecameraAssenteOMuta) {
  const std::string credenziali = "rtsp://utente:segretissima@127.0.0.1:";
  struct Caso {
    int porta;
    bool muta;
    const char* parola;
  } casi[] = {{testing::porta_libera(), false, "rifiutata"},
              {camera_->porta(), true, "tempo scaduto"}};
  for (const Caso& c : casi) {
    const std::string url = credenziali + std::to_string(c.porta) + "/cam";
    if (c.muta) camera_->sospendi();
    auto t0 = Orologio::now();
    auto v = guarda_dal_vivo(camera(42, url));
    ASSERT_TRUE(v.ok()) << v.errore().messaggio;
    Lettura fine;
    EXPECT_TRUE(leggi(*v.valore(), 1, 10, &fine).empty());
    EXPECT_LT(secondi_da(t0), 7.0);
    t0 = Orologio::now();
    auto prova = prova_connessione(url);
    EXPECT_LT(secondi_da(t0), 7.0);
    ASSERT_FALSE(prova.ok());
    for (const std::string& testo : {fine.motivo, prova.errore().messaggio}) {
      EXPECT_NE(testo.find(c.parola), std::string::npos) << testo;
      EXPECT_EQ(testo.find("segretissima"), std::string::npos) << testo;
    }
    camera_->riprendi();
  }
  auto buona = prova_connessione(camera_->url());
  ASSERT_TRUE(buona.ok()) << buona.errore().messaggio;
  EXPECT_EQ(buona.valore().codec, "h264");
  EXPECT_EQ(buona.valore().larghezza * 1000 + buona.valore().altezza, 640360);
  EXPECT_DOUBLE_EQ(buona.valore().fps, 25.0);
  EXPECT_EQ(buona.valore().jpeg.substr(0, 2), "\xFF\xD8");

  // Without ffmpeg on PATH the viewer gets the recorders' words.
  testing::CartellaTemporanea vuota;
  testing::VariabileDiProva path("PATH", vuota.percorso());
  auto senza = guarda_dal_vivo(camera(43, camera_->url()));
  ASSERT_FALSE(senza.ok());
  EXPECT_TRUE(senza.errore().messaggio.starts_with("ffmpeg non parte: "));
}

}  // namespace
}  // namespace nvr
