#include "PgSessionBounds.h"

#include "SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace quorin {

namespace pg {

namespace {

// A key request holds its transaction for a few milliseconds: five seconds leave room for a
// slow handler of new keys and still free a stalled workstation's lock soon.
constexpr int IdleInTransactionMs = 5000;

// The options of Info that are set, by keyword; Info is freed. None when Info is null (a
// connection string that does not parse: libpq says why when it connects).
std::map<std::string, std::string> SetOptions(PQconninfoOption* Info) {
  std::map<std::string, std::string> Options;
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> Owned(Info, &PQconninfoFree);
  for (const PQconninfoOption* O = Info; O && O->keyword; ++O)
    if (O->val) Options[O->keyword] = O->val;
  return Options;
}

// A positive whole number, 0 for anything else.
long Positive(const std::string& Text) {
  long Number = 0;
  const auto [Stop, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Number);
  return Error == std::errc() && Stop == Text.data() + Text.size() && Number > 0 ? Number : 0;
}

// synchronous_standby_names on a primary that no synchronous standby streams to, else ''.
// The engine's commits always wait for the standbys (synchronous_commit on at least), so
// the session's own setting does not matter. A role without pg_read_all_stats sees a
// standby's row without its sync_state: such a standby may be synchronous.
constexpr const char* StrandedSql =
    "CASE WHEN NOT pg_is_in_recovery() AND current_setting('synchronous_standby_names') <> '' AND NOT EXISTS "
    "(SELECT FROM pg_stat_replication WHERE coalesce(sync_state, 'sync') IN ('sync', 'quorum')) "
    "THEN current_setting('synchronous_standby_names') ELSE '' END";

}  // namespace

std::vector<ConnectAttempt> ConnectAttempts(const std::string& Conninfo) {
  ConnectAttempt Defaults;
  Defaults.Keywords = {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                       "fallback_application_name"};
  Defaults.Values = {"1", "5", "1", "3", "10000", "quorin"};
  std::map<std::string, std::string> Given = SetOptions(PQconninfoParse(Conninfo.c_str(), nullptr));
  const auto Get = [&Given](const char* Keyword) {
    const auto Found = Given.find(Keyword);
    return Found == Given.end() ? std::string() : Found->second;
  };
  const std::vector<std::string> Hosts = SplitAt(Get("host"), ','), Addresses = SplitAt(Get("hostaddr"), ','),
                                 Ports = SplitAt(Get("port"), ',');
  const size_t Count = std::max(Hosts.size(), Addresses.size());
  // The connection string comes last: what it says wins.
  ConnectAttempt Whole = Defaults;
  Whole.Keywords.push_back("dbname");
  Whole.Values.push_back(Conninfo);
  Whole.Expand = true;
  if (Count < 2 || Get("target_session_attrs") == "prefer-standby") return {Whole};
  // A primary and its standbys: reach one that takes writes, and leave a host that does not
  // answer (its server stopped, say) soon, unless the connection string or libpq's
  // environment says otherwise.
  if (Get("target_session_attrs").empty() && !std::getenv("PGTARGETSESSIONATTRS"))
    Given["target_session_attrs"] = "read-write";
  const char* Environment = std::getenv("PGCONNECT_TIMEOUT");
  const long Seconds = Given.count("connect_timeout") ? Positive(Get("connect_timeout"))
                       : Environment                  ? Positive(Environment)
                                                      : 2;
  std::vector<ConnectAttempt> Attempts;
  for (size_t I = 0; I < Count; ++I) {
    ConnectAttempt A = Defaults;
    // libpq waits at least 2 s for a host.
    A.Timeout = std::chrono::seconds(Seconds > 0 ? std::max(Seconds, 2L) : 0);
    const auto Nth = [I](const std::vector<std::string>& List) { return List.size() == 1 ? List[0] : List[I]; };
    for (const auto& [Keyword, Value] : Given) {
      std::string One = Value;
      if (Keyword == "host" || Keyword == "hostaddr" || Keyword == "port") {
        const std::vector<std::string>& List = Keyword == "host" ? Hosts : Keyword == "hostaddr" ? Addresses : Ports;
        if (List.size() != 1 && List.size() != Count) return {Whole};  // libpq says what is wrong
        One = Nth(List);
      }
      A.Keywords.push_back(Keyword);
      A.Values.push_back(One);
    }
    Attempts.push_back(std::move(A));
  }
  return Attempts;
}

PGconn* StartConnection(const ConnectAttempt& Attempt) {
  std::vector<const char*> Keywords, Values;
  for (size_t I = 0; I < Attempt.Keywords.size(); ++I) {
    Keywords.push_back(Attempt.Keywords[I].c_str());
    Values.push_back(Attempt.Values[I].c_str());
  }
  Keywords.push_back(nullptr);
  Values.push_back(nullptr);
  return PQconnectStartParams(Keywords.data(), Values.data(), Attempt.Expand ? 1 : 0);
}

std::string SetupSql(PGconn* Conn) {
  std::map<std::string, std::string> Options = SetOptions(PQconninfo(Conn));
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
  // Only where the backend is the one that the connection announced: behind a pooler a
  // session setting would stay with the server session for the pooler's next client.
  const std::string Own = "pg_backend_pid() = " + std::to_string(PQbackendPID(Conn));
  // The statements are prepared once and run thousands of times: plan them once too. A
  // shared open waits for a key request's lock, not for a holder that keeps it ("Table is
  // busy"). A commit that has not reached the disk (or the synchronous standbys) when it
  // returns could hand out its keys again after a crash of the server, or a failover.
  return "WITH Wanted (name, value) AS (VALUES ('plan_cache_mode', 'force_generic_plan'), ('lock_timeout', '100ms') "
         "UNION ALL SELECT 'synchronous_commit', 'on' "
         "WHERE current_setting('synchronous_commit') NOT IN ('on', 'remote_apply') "
         "UNION ALL SELECT s.name, b.value::text FROM pg_settings s JOIN (VALUES " + Bounds +
         ") b (name, value, given_wins) ON s.name = b.name WHERE NOT (b.given_wins AND s.source = 'client') "
         "AND (s.setting::bigint = 0 OR s.setting::bigint > b.value)) "
         "SELECT count(set_config(name, value, false)) FROM Wanted WHERE " + Own + "; "
         "SELECT NOT " + Own + ", (SELECT CASE WHEN setting::bigint = 0 OR setting::bigint > " +
         std::to_string(IdleInTransactionMs) + " THEN " + std::to_string(IdleInTransactionMs) +
         " ELSE setting::bigint END FROM pg_settings WHERE name = 'idle_in_transaction_session_timeout'), " +
         StrandedSql;
}

std::string TransactionSetupSql(const std::string& IdleMs) {
  return "SELECT set_config('lock_timeout', '100ms', true), set_config('idle_in_transaction_session_timeout', '" +
         IdleMs + "', true), set_config('synchronous_commit', CASE WHEN current_setting('synchronous_commit') IN "
         "('on', 'remote_apply') THEN current_setting('synchronous_commit') ELSE 'on' END, true)";
}

}  // namespace pg

}  // namespace quorin
