/*
 * Converts between TFieldValue and PostgreSQL's text formats, keeping no state. A select list cast
 * with ReadAs gives text that Decode parses by the column's type name, and Encode makes the text
 * of bound parameters. Blobs use the same \x hex form both ways.
 */
#include "PgValues.h"

#include "PgErrors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorin {

namespace pg {

namespace {

TBlob FromHex(const char* Text) {
  TBlob Blob;
  // Text without the \x prefix gives an empty blob. Otherwise each two digits make a byte: \x01ff
  // becomes 1, 255.
  if (std::strncmp(Text, "\\x", 2) != 0) return Blob;
  for (const char* P = Text + 2; P[0] && P[1]; P += 2) {
    const char Pair[3] = {P[0], P[1], 0};
    Blob.Bytes.push_back(static_cast<uint8_t>(std::strtoul(Pair, nullptr, 16)));
  }
  return Blob;
}

}  // namespace

// Money is read as numeric, whatever the server's locale; char(n) without the padding that
// the type itself holds insignificant.
std::string ReadAs(const std::string& Type) {
  if (Type == "money") return "::numeric";
  if (Type == "bpchar") return "::text";
  return "";
}

TFieldValue Decode(const PGresult* R, int Row, int Column, const std::string& Type) {
  if (PQgetisnull(R, Row, Column)) return std::monostate();
  const char* Text = PQgetvalue(R, Row, Column);
  if (Type == "int2" || Type == "int4" || Type == "int8") return static_cast<int64_t>(std::strtoll(Text, nullptr, 10));
  // strtod stops at a currency sign, so money relies on the numeric cast from ReadAs.
  if (Type == "float4" || Type == "float8" || Type == "numeric" || Type == "money") return std::strtod(Text, nullptr);
  if (Type == "bytea") return FromHex(Text);
  return std::string(Text);
}

std::optional<std::string> Encode(const TFieldValue& Value) {
  if (const auto* I = std::get_if<int64_t>(&Value)) return std::to_string(*I);
  if (const auto* D = std::get_if<double>(&Value)) {
    char Text[40];
    // 17 significant digits bring any finite double back unchanged; 0.1 travels as
    // 0.10000000000000001.
    std::snprintf(Text, sizeof Text, "%.17g", *D);
    return std::string(Text);
  }
  if (const auto* S = std::get_if<std::string>(&Value)) return *S;
  if (const auto* B = std::get_if<TBlob>(&Value)) {
    std::string Hex = "\\x";
    char Pair[3];
    for (const uint8_t Byte : B->Bytes) {
      // The zero padding keeps two digits per byte, as FromHex expects: 10 becomes 0a.
      std::snprintf(Pair, sizeof Pair, "%02x", Byte);
      Hex += Pair;
    }
    return Hex;
  }
  return std::nullopt;
}

std::optional<std::string> Value(const PGresult* R, int Row, int Column) {
  // The row count is tested first, so an empty result reads as NULL.
  if (PQntuples(R) <= Row || PQgetisnull(R, Row, Column)) return std::nullopt;
  return std::string(PQgetvalue(R, Row, Column));
}

std::string QuoteIdentifier(PGconn* Conn, const std::string& Name) {
  char* Quoted = PQescapeIdentifier(Conn, Name.c_str(), Name.size());
  if (!Quoted) throw EDatabaseError("Cannot quote the name " + Name + ": " + ErrorMessage(Conn));
  // The copy already includes the surrounding quotes; libpq's buffer must be freed with PQfreemem.
  std::string Text = Quoted;
  PQfreemem(Quoted);
  return Text;
}

}  // namespace pg

}  // namespace quorin
