// /metrics of the real program: the login opens it, so does the token kept in the settings
// table, a wrong token does not, and Prometheus's own checker accepts the body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "autonomo/programma_di_prova.h"
#include "core/db.h"
#include "testing/ambiente.h"

namespace nvr::autonomo {
namespace {

using prova::Programma;
using ::testing::HasSubstr;
using ::testing::Not;

std::string leggi(const std::string& file) {
  std::ifstream f(file);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(MetricheE2eTest, LoginOrTokenOpenTheMetricsAndPromtoolAcceptsThem) {
  testing::CartellaTemporanea t;
  auto p = Programma::su(t / "dati");
  ASSERT_TRUE(p->pronto()) << p->errori();
  EXPECT_EQ(p->get("/metrics").json["message"], "Accesso richiesto");
  ASSERT_TRUE(p->accedi());
  ASSERT_EQ(p->post("/api/telecamere",
                    {{"nome", "Cortile \"nord\" \\ est"}, {"url", "rtsp://u:segreta@10.0.0.9/s"}})
                .status,
            200);

  auto r = p->get("/metrics");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.intestazione("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_THAT(r.corpo, HasSubstr("\nnvr_indice_righe 0\n"));
  EXPECT_THAT(r.corpo, HasSubstr("nvr_motore_giro_durata_seconds_bucket{le=\"+Inf\"}"));

  // The token, set where the settings page stores it, opens the page without a session.
  p->dimentica_cookie();
  const std::string token = "f3a9c1d2e4b5";
  EXPECT_EQ(p->get("/metrics", {{"Authorization", "Bearer " + token}}).status, 401)
      << "no token set yet";
  {
    Connessione c(t / "dati/nvr.db");
    c.esegui(
        "CREATE TABLE IF NOT EXISTS nvr_autonomo_impostazioni (chiave TEXT PRIMARY KEY, valore "
        "TEXT)");
    c.esegui("INSERT OR REPLACE INTO nvr_autonomo_impostazioni VALUES ('token_metriche', ?)",
             {token});
    c.commit();
  }
  auto conToken = p->get("/metrics", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(conToken.status, 200) << conToken.corpo;
  EXPECT_THAT(conToken.corpo, HasSubstr("nvr_archivio_collegato"));
  for (const std::string& sbagliato : {token + "0", token.substr(1), std::string("")}) {
    auto no = p->get("/metrics", {{"Authorization", "Bearer " + sbagliato}});
    EXPECT_EQ(no.status, 401) << sbagliato;
    EXPECT_EQ(no.json["message"], "Token delle metriche non valido");
  }
  EXPECT_EQ(p->get("/metrics").status, 401) << "without a bearer the login is still needed";
  for (const std::string& segreto : {token, std::string("segreta"), std::string("10.0.0.9")})
    EXPECT_THAT(conToken.corpo, Not(HasSubstr(segreto)));

  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "promtool mancante (pacchetto Debian prometheus): formato non verificato";
  std::ofstream(t / "metriche.txt") << conToken.corpo;
  const int esito = std::system(
      ("promtool check metrics < " + t / "metriche.txt" + " > " + t / "promtool.txt" + " 2>&1")
          .c_str());
  EXPECT_EQ(esito, 0) << leggi(t / "promtool.txt") << "\n" << conToken.corpo;
}

}  // namespace
}  // namespace nvr::autonomo
