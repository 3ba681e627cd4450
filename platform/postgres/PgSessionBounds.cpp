#include "PgSessionBounds.h"

#include <charconv>
#include <map>
#include <memory>

namespace pg {

namespace {

// A key request holds its transaction for a few milliseconds: five seconds leave room for a
// slow handler of new keys and still free a stalled workstation's lock soon.
constexpr int IdleInTransactionMs = 5000;

// The options that Conn uses, by keyword, the unset ones left out.
std::map<std::string, std::string> OptionsInUse(PGconn* Conn) {
  std::map<std::string, std::string> Options;
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> Info(PQconninfo(Conn), &PQconninfoFree);
  for (const PQconninfoOption* O = Info.get(); O && O->keyword; ++O)
    if (O->val) Options[O->keyword] = O->val;
  return Options;
}

// A positive whole number, 0 for anything else.
long Positive(const std::string& Text) {
  long Number = 0;
  const auto [Stop, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Number);
  return Error == std::errc() && Stop == Text.data() + Text.size() && Number > 0 ? Number : 0;
}

}  // namespace

PGconn* StartConnection(const std::string& Conninfo) {
  const char* Keywords[] = {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                            "tcp_user_timeout", "fallback_application_name", "dbname", nullptr};
  const char* Values[] = {"1", "5", "1", "3", "10000", "quorin", Conninfo.c_str(), nullptr};
  return PQconnectStartParams(Keywords, Values, 1);
}

std::string SetupSql(PGconn* Conn) {
  std::map<std::string, std::string> Options = OptionsInUse(Conn);
  // Setting, value in the setting's own unit, whether the connection string's own value wins.
  std::string Bounds = "('idle_in_transaction_session_timeout', " + std::to_string(IdleInTransactionMs) + ", true)";
  const auto Mirror = [&](const char* Keyword, const char* Setting) {
    if (const long Value = Positive(Options[Keyword]))
      Bounds += std::string(", ('") + Setting + "', " + std::to_string(Value) + ", false)";
  };
  if (Options["keepalives"] != "0") {
    Mirror("keepalives_idle", "tcp_keepalives_idle");
    Mirror("keepalives_interval", "tcp_keepalives_interval");
    Mirror("keepalives_count", "tcp_keepalives_count");
  }
  Mirror("tcp_user_timeout", "tcp_user_timeout");
  // The statements are prepared once and run thousands of times: plan them once too. A
  // shared open waits for a key request's lock, not for a holder that keeps it ("Table is
  // busy"). A commit that has not reached the disk (or the synchronous standbys) when it
  // returns could hand out its keys again after a crash of the server.
  return "SET plan_cache_mode = force_generic_plan; SET lock_timeout = '100ms'; "
         "SELECT set_config('synchronous_commit', 'on', false) "
         "WHERE current_setting('synchronous_commit') NOT IN ('on', 'remote_apply'); "
         "SELECT set_config(s.name, b.value::text, false) FROM pg_settings s JOIN (VALUES " + Bounds +
         ") b (name, value, given_wins) ON s.name = b.name WHERE NOT (b.given_wins AND s.source = 'client') "
         "AND (s.setting::bigint = 0 OR s.setting::bigint > b.value)";
}

}  // namespace pg
