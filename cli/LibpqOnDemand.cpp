// libpq, loaded when it is first called. A key table in a file needs no PostgreSQL, but
// libpq brings some twenty libraries with it (TLS, Kerberos, LDAP), whose loading and start-up
// cost a one-shot client more than its request does: about 6 ms of its start and 6 MiB.
//
// Each libpq function that the project calls is defined here, with libpq's own declaration
// (libpq-fe.h), as a call of the function of that name in the libpq that dlopen gives on the
// first call. They are the client program's own, so its libraries' calls reach them first;
// the component's library defines none, so a program that links it and libpq keeps libpq's.
// A function not defined here still resolves to libpq at link time, which then is loaded at
// start as before: add its line below to keep the start free of it. A libpq that cannot be loaded is an EDatabaseError at
// the first call; freeing functions never load it (nothing of libpq exists to free then).
#include <libpq-fe.h>

#include "quorin/Exceptions.h"

#include <dlfcn.h>

#include <string>

namespace quorin {

namespace {

void* Libpq() {
  static void* const Handle = [] {
    void* Loaded = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!Loaded) {
      const char* Why = dlerror();
      throw EDatabaseError(std::string("Cannot load PostgreSQL's client library libpq.so.5: ") +
                           (Why ? Why : "unknown error"));
    }
    return Loaded;
  }();
  return Handle;
}

template <class TFunction>
TFunction* Resolve(const char* Name) {
  void* Symbol = dlsym(Libpq(), Name);
  if (!Symbol) throw EDatabaseError(std::string("PostgreSQL's client library has no function ") + Name);
  return reinterpret_cast<TFunction*>(Symbol);
}

}  // namespace

// The function Name of the loaded libpq, found once.
#define QUORIN_LIBPQ(Name) \
  static auto* const Real = Resolve<decltype(Name)>(#Name); \
  return Real

extern "C" {

PGconn* PQconnectStartParams(const char* const* Keywords, const char* const* Values, int ExpandDbname) {
  QUORIN_LIBPQ(PQconnectStartParams)(Keywords, Values, ExpandDbname);
}
PostgresPollingStatusType PQconnectPoll(PGconn* Conn) { QUORIN_LIBPQ(PQconnectPoll)(Conn); }
void PQfinish(PGconn* Conn) {
  if (Conn) { QUORIN_LIBPQ(PQfinish)(Conn); }
}
ConnStatusType PQstatus(const PGconn* Conn) { QUORIN_LIBPQ(PQstatus)(Conn); }
int PQsocket(const PGconn* Conn) { QUORIN_LIBPQ(PQsocket)(Conn); }
int PQbackendPID(const PGconn* Conn) { QUORIN_LIBPQ(PQbackendPID)(Conn); }
char* PQhost(const PGconn* Conn) { QUORIN_LIBPQ(PQhost)(Conn); }
char* PQport(const PGconn* Conn) { QUORIN_LIBPQ(PQport)(Conn); }
char* PQerrorMessage(const PGconn* Conn) { QUORIN_LIBPQ(PQerrorMessage)(Conn); }
PQconninfoOption* PQconninfo(PGconn* Conn) { QUORIN_LIBPQ(PQconninfo)(Conn); }
PQconninfoOption* PQconninfoParse(const char* Conninfo, char** Errmsg) {
  QUORIN_LIBPQ(PQconninfoParse)(Conninfo, Errmsg);
}
void PQconninfoFree(PQconninfoOption* Options) {
  if (Options) { QUORIN_LIBPQ(PQconninfoFree)(Options); }
}
void PQfreemem(void* Pointer) {
  if (Pointer) { QUORIN_LIBPQ(PQfreemem)(Pointer); }
}
PQnoticeReceiver PQsetNoticeReceiver(PGconn* Conn, PQnoticeReceiver Receiver, void* Argument) {
  QUORIN_LIBPQ(PQsetNoticeReceiver)(Conn, Receiver, Argument);
}
int PQsetnonblocking(PGconn* Conn, int Argument) { QUORIN_LIBPQ(PQsetnonblocking)(Conn, Argument); }
int PQenterPipelineMode(PGconn* Conn) { QUORIN_LIBPQ(PQenterPipelineMode)(Conn); }
int PQexitPipelineMode(PGconn* Conn) { QUORIN_LIBPQ(PQexitPipelineMode)(Conn); }
int PQpipelineSync(PGconn* Conn) { QUORIN_LIBPQ(PQpipelineSync)(Conn); }
int PQsendQuery(PGconn* Conn, const char* Query) { QUORIN_LIBPQ(PQsendQuery)(Conn, Query); }
int PQsendQueryParams(PGconn* Conn, const char* Command, int NParams, const Oid* ParamTypes,
                      const char* const* ParamValues, const int* ParamLengths, const int* ParamFormats,
                      int ResultFormat) {
  QUORIN_LIBPQ(PQsendQueryParams)(Conn, Command, NParams, ParamTypes, ParamValues, ParamLengths, ParamFormats,
                                  ResultFormat);
}
int PQsendPrepare(PGconn* Conn, const char* StmtName, const char* Query, int NParams, const Oid* ParamTypes) {
  QUORIN_LIBPQ(PQsendPrepare)(Conn, StmtName, Query, NParams, ParamTypes);
}
int PQsendQueryPrepared(PGconn* Conn, const char* StmtName, int NParams, const char* const* ParamValues,
                        const int* ParamLengths, const int* ParamFormats, int ResultFormat) {
  QUORIN_LIBPQ(PQsendQueryPrepared)(Conn, StmtName, NParams, ParamValues, ParamLengths, ParamFormats, ResultFormat);
}
int PQflush(PGconn* Conn) { QUORIN_LIBPQ(PQflush)(Conn); }
int PQconsumeInput(PGconn* Conn) { QUORIN_LIBPQ(PQconsumeInput)(Conn); }
int PQisBusy(PGconn* Conn) { QUORIN_LIBPQ(PQisBusy)(Conn); }
PGresult* PQgetResult(PGconn* Conn) { QUORIN_LIBPQ(PQgetResult)(Conn); }
void PQclear(PGresult* Result) {
  if (Result) { QUORIN_LIBPQ(PQclear)(Result); }
}
ExecStatusType PQresultStatus(const PGresult* Result) { QUORIN_LIBPQ(PQresultStatus)(Result); }
char* PQresultErrorField(const PGresult* Result, int FieldCode) { QUORIN_LIBPQ(PQresultErrorField)(Result, FieldCode); }
char* PQcmdStatus(PGresult* Result) { QUORIN_LIBPQ(PQcmdStatus)(Result); }
int PQntuples(const PGresult* Result) { QUORIN_LIBPQ(PQntuples)(Result); }
int PQnfields(const PGresult* Result) { QUORIN_LIBPQ(PQnfields)(Result); }
Oid PQftype(const PGresult* Result, int Field) { QUORIN_LIBPQ(PQftype)(Result, Field); }
char* PQgetvalue(const PGresult* Result, int Row, int Field) { QUORIN_LIBPQ(PQgetvalue)(Result, Row, Field); }
int PQgetisnull(const PGresult* Result, int Row, int Field) { QUORIN_LIBPQ(PQgetisnull)(Result, Row, Field); }
char* PQescapeIdentifier(PGconn* Conn, const char* Text, size_t Length) {
  QUORIN_LIBPQ(PQescapeIdentifier)(Conn, Text, Length);
}
int PQlibVersion() { QUORIN_LIBPQ(PQlibVersion)(); }
const char* PQparameterStatus(const PGconn* Conn, const char* Name) { QUORIN_LIBPQ(PQparameterStatus)(Conn, Name); }

}  // extern "C"

}  // namespace quorin
