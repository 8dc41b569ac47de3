// Tests that play another user (a process of that user, a file handed to them, a file system
// mounted for the test) need root. A developer runs them as the root of a user namespace of their
// own: their uid is its root, and the other uids there are their subordinate ids (/etc/subuid and
// /etc/subgid; scripts/setup gives them to a test user when it runs as root), which need no
// privilege and own nothing of the machine's. The test runs there in a root of its own: a fresh
// "/" and "/tmp" of the namespace's root, every other folder of "/" the machine's (whose owners,
// unmapped there, read as nobody), so that what the program checks of the folders above its own
// holds as on a machine it runs on.
#pragma once

#include <string>

namespace testing_support {

// For a test that plays another user, first in its body:
//     if (testing_support::RanInOwnUserNamespace()) return;
// As root (the machine's, or a namespace's) this is false and the test goes on. Otherwise the
// test is run again there as its root, in the environment this process started with, its result
// taken as this one's (a failure, a skip with its reason, its output), and this is true. Where no such namespace can be
// had the test is skipped, saying why.
bool RanInOwnUserNamespace();

// Empty when a user namespace with the tester's subordinate ids can be had here; else why not.
const std::string& OwnUserNamespaceUnavailable();

}  // namespace testing_support
