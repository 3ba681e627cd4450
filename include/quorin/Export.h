// What a program sees of a shared build of the component (libquorin.so): the classes and
// functions of these headers, each marked QUORIN_EXPORT; everything else is hidden.
#pragma once

#define QUORIN_EXPORT __attribute__((visibility("default")))
