// The entries of a directory's access ACL that grant write, read through the
// POSIX.1e calls that Linux's libacl, FreeBSD and macOS all offer: what a
// privileged walk asks of every directory it passes (directory_verdict).
#ifndef LUMITRIO_ACL_WRITERS_H
#define LUMITRIO_ACL_WRITERS_H

#include <sys/types.h>
#include <sys/acl.h>

#include <vector>

#include "trust.h"

// Appends to `writers` each entry of `acl` but the owner's and the mask
// that grants write; `group` is the directory's own gid, for its owning
// group's entry.
void collect_acl_writers(acl_t acl, gid_t group, std::vector<AclWriter> &writers);

#endif
