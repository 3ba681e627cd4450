/*
 * Compares the whole output of HidePasswords with the expected text, so what surrounds a password
 * is checked too.
 */
#include "Secrets.h"

#include <gtest/gtest.h>

// The last two rows must stay unchanged: no '=' follows "password" in one, and in the other '/'
// ends the scan after 5432 before any '@'.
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
  };
  for (const auto& C : Cases) EXPECT_EQ(HidePasswords(C.Text), C.Shown) << C.Text;
}
