// The one umockdev test bed of a process (umockdev redirects the whole
// process to one), shared by every camera emulated at a time: made with the
// first and ended with the last.
#pragma once
#include <umockdev.h>

namespace glimpy_test {

UMockdevTestbed* AcquireTestbed();
void ReleaseTestbed();

}  // namespace glimpy_test
