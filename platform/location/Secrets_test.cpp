/*
 * Runs HidePasswords and MayHoldPassword over tables of connection strings and messages. The first
 * must replace just the secret and keep the text around it; the second only answers yes or no, and
 * more broadly, since a keyword without "=" is enough for it.
 */
#include "Secrets.h"

#include <gtest/gtest.h>

namespace quorin {

TEST(HidePasswords, HidesKeywordAndUriPasswordsOnly) {
  const struct {
    const char *Text, *Shown;
  } Cases[] = {
      {"host=db password=s3cr3t dbname=k", "host=db password=******** dbname=k"},
      {"PASSWORD = 'two words' port=1", "PASSWORD = ******** port=1"},
      {"password='it\\'s' x", "password=******** x"},
      {"postgresql://ann:s3cr3t@db/k", "postgresql://ann:********@db/k"},
      {"postgresql://db/k?password=s3cr3t&x=1", "postgresql://db/k?password=********"},  // the rest may be the password
      {"password authentication failed for user \"ann\"", "password authentication failed for user \"ann\""},
      {"postgresql://db:5432/k", "postgresql://db:5432/k"},
      {"sslpassword=s3cr3t", "sslpassword=********"},
      {"password='never ended x=1", "password=********"},
      {"postgresql://db/k?Pa%73sWord=s3cr3t", "postgresql://db/k?Pa%73sWord=********"},
      {"postgresql://ann:s3/cr3t@db/k", "postgresql://ann:********@db/k"},  // libpq reads a port "s3"
      {"postgresql://ann:s3?cr3t@db/k", "postgresql://ann:********@db/k"},
      {"URI: \"postgresql://ann:s3@cr3t@[::1\"", "URI: \"postgresql://ann:********@[::1\""},
      {"postgresql://db:5432/k?user=ann@corp", "postgresql://db:5432/k?user=ann@corp"},
      {"postgresql://ann@db:5432/k", "postgresql://ann@db:5432/k"},
  };
  // In "ann:s3?cr3t@db" no "/" precedes the "@", so it still ends the password; in
  // "db:5432/k?user=ann@corp" both "/" and "?" do, so 5432 is left as a port.
  for (const auto& C : Cases) EXPECT_EQ(HidePasswords(C.Text), C.Shown) << C.Text;
}

TEST(MayHoldPassword, AnySecretKeywordOrAnyAt) {
  const struct {
    const char* Connection;
    bool May;
  } Cases[] = {
      {"host=db port=5432 dbname=k", false},
      {"postgresql://db:5432/k?sslmode=require", false},
      {"host=db passwor=x", false},
      {"host=db password", true},
      {"host=db PASSWORD:s3cr3t", true},
      {"sslpassword=s3 cr3t", true},
      {"postgresql://db/k?pa%73sword=s3cr3t", true},
      {"postgresql://db/k?pa%7sword=s3cr3t", false},
      {"postgresql://ann:s3/cr3t@db/k", true},
      {"ann/s3cr3t@db", true},
  };
  // "%73" decodes to "s" and completes the keyword, while "%7s" is no valid escape, so that row,
  // which has no "@" either, gives false.
  for (const auto& C : Cases) EXPECT_EQ(MayHoldPassword(C.Connection), C.May) << C.Connection;
}

}  // namespace quorin
