/*
 * Reduces an access ACL to its entries that grant write, each as a kind and an id, appended to the
 * caller's list.
 */
#include "acl_writers.h"

// POSIX.1e has no call that reads one permission of a set: libacl names
// it acl_get_perm, the BSDs and macOS acl_get_perm_np.
#if __has_include(<acl/libacl.h>)
#include <acl/libacl.h>
#define lumitrio_acl_get_perm acl_get_perm
#else
#define lumitrio_acl_get_perm acl_get_perm_np
#endif

void collect_acl_writers(acl_t acl, gid_t group, std::vector<AclWriter> &writers)
{
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        // The permission is read as written, with no mask applied: a named user's rw- under a mask
        // of r-- is still listed.
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0 ||
            lumitrio_acl_get_perm(perms, ACL_WRITE) != 1)
            continue;
        // An ACL_OTHER entry keeps this starting value, whose 0 names no user.
        AclWriter w{AclWriter::others, 0};
        if (tag == ACL_GROUP_OBJ) {
            w = AclWriter{AclWriter::owning_group, static_cast<unsigned>(group)};
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            void *q = acl_get_qualifier(entry);
            if (!q)
                continue;
            // The qualifier is allocated memory, so the id is copied out before acl_free releases
            // it.
            const unsigned id = tag == ACL_USER ? static_cast<unsigned>(*static_cast<uid_t *>(q))
                                                : static_cast<unsigned>(*static_cast<gid_t *>(q));
            acl_free(q);
            w = AclWriter{tag == ACL_USER ? AclWriter::named_user : AclWriter::named_group, id};
        } else if (tag != ACL_OTHER) {
            continue; // the owner, or the mask
        }
        writers.push_back(w);
    }
}
