/*
 * A qemu TCG plugin that counts how often the instructions at given guest addresses execute.
 *
 *     qemu-ARCH -plugin ./count_sites.so,site=0xADDR[,site=0xADDR...] -d plugin -D LOG PROGRAM
 *
 * Every translation of an instruction at a site gets an inline 64-bit add before it, so each
 * execution is counted whatever block qemu puts the instruction in, at nearly the emulator's
 * own speed. At exit one line per site goes to qemu's plugin log (-d plugin):
 *
 *     count_sites: site 0x40188d executed 3823594904 translated 2
 *
 * Bad arguments, or a plugin interface other than the one written for, are refused on stderr
 * with a non-zero return, which makes qemu refuse to start: a count is never partial.
 *
 * No qemu headers are packaged by the distributions, so the few documented entry points used
 * are declared here, as the plugin interface of version 1 defines them.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORTED __attribute__((visibility("default")))

/* The plugin interface, version 1 (qemu 4.2 to 8.x). */
enum { WRITTEN_FOR_VERSION = 1 };

typedef uint64_t qemu_plugin_id_t;

typedef struct {
    const char *target_name;
    struct {
        int min;
        int cur;
    } version;
    bool system_emulation;
    union {
        struct {
            int smp_vcpus;
            int max_vcpus;
        } system;
    };
} qemu_info_t;

struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_insn_exec_inline(struct qemu_plugin_insn *insn, enum qemu_plugin_op op,
                                                void *ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn);
void qemu_plugin_outs(const char *string);

EXPORTED int qemu_plugin_version = WRITTEN_FOR_VERSION;

/* A kernel's divide sites are a handful; an unrolled loop may make a few dozen. */
#define MAX_SITES 256

struct site {
    uint64_t address;
    uint64_t executed;   /* added to by the translated code itself */
    uint64_t translated; /* translations of the instruction at the address */
};

static struct site sites[MAX_SITES];
static size_t site_count;

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    size_t instructions = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < instructions; i++) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        uint64_t address = qemu_plugin_insn_vaddr(insn);
        for (size_t s = 0; s < site_count; s++) {
            if (sites[s].address == address) {
                qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                           &sites[s].executed, 1);
                sites[s].translated++;
            }
        }
    }
}

static void report(qemu_plugin_id_t id, void *userdata)
{
    (void)id;
    (void)userdata;
    char line[128];
    for (size_t s = 0; s < site_count; s++) {
        snprintf(line, sizeof line, "count_sites: site 0x%" PRIx64 " executed %" PRIu64 " translated %" PRIu64 "\n",
                 sites[s].address, sites[s].executed, sites[s].translated);
        qemu_plugin_outs(line);
    }
}

/* One site=0xADDR argument: a hexadecimal guest address, not yet given. */
static bool add_site(const char *argument)
{
    const char *value = argument + strlen("site=");
    if (strncmp(value, "0x", 2) != 0 || value[2] == '\0' || strspn(value + 2, "0123456789abcdefABCDEF") != strlen(value + 2)) {
        fprintf(stderr, "count_sites: %s: the site must be a hexadecimal address such as site=0x40188d\n", argument);
        return false;
    }
    errno = 0;
    uint64_t address = strtoull(value + 2, NULL, 16);
    if (errno == ERANGE) {
        fprintf(stderr, "count_sites: %s: the address does not fit in 64 bits\n", argument);
        return false;
    }
    for (size_t s = 0; s < site_count; s++) {
        if (sites[s].address == address) {
            fprintf(stderr, "count_sites: %s: the site is given twice\n", argument);
            return false;
        }
    }
    if (site_count == MAX_SITES) {
        fprintf(stderr, "count_sites: more than %d sites\n", MAX_SITES);
        return false;
    }
    sites[site_count++].address = address;
    return true;
}

EXPORTED int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    if (info->version.min > WRITTEN_FOR_VERSION || info->version.cur < WRITTEN_FOR_VERSION) {
        fprintf(stderr, "count_sites: this qemu offers plugin interface versions %d to %d; "
                "the plugin is written for version %d\n", info->version.min, info->version.cur, WRITTEN_FOR_VERSION);
        return -1;
    }
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "site=", strlen("site=")) != 0) {
            fprintf(stderr, "count_sites: unknown argument %s (only site=0xADDR)\n", argv[i]);
            return -1;
        }
        if (!add_site(argv[i]))
            return -1;
    }
    if (site_count == 0) {
        fprintf(stderr, "count_sites: no site=0xADDR given: nothing to count\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
    qemu_plugin_register_atexit_cb(id, report, NULL);
    char line[128];
    snprintf(line, sizeof line, "count_sites: loaded with %zu site%s, plugin interface %d (qemu offers %d to %d)\n",
             site_count, site_count == 1 ? "" : "s", WRITTEN_FOR_VERSION, info->version.min, info->version.cur);
    qemu_plugin_outs(line);
    return 0;
}
