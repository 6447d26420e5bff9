/*
 * A stand-in for qemu around the counting plugin, to test it where qemu cannot:
 *
 *     plugin_host MIN CUR [ARGUMENT...]
 *
 * installs the plugin as a qemu offering plugin interface versions MIN to CUR would, with the
 * arguments given; then translates a block holding the addresses 0x1000 and 0x1004 twice, runs
 * the first translation 3 times and the second 2 times, and exits, printing what the plugin
 * writes to qemu's log. Exit status: 0 installed, 1 refused, 2 bad use.
 */
#include "../../bench/benchtools/proof/count_sites.c"

struct qemu_plugin_insn {
    uint64_t vaddr;
    uint64_t *counter; /* the inline add registered on it, if any */
    uint64_t increment;
};

struct qemu_plugin_tb {
    size_t count;
    struct qemu_plugin_insn *insns;
};

static qemu_plugin_vcpu_tb_trans_cb_t translation_callback;
static qemu_plugin_udata_cb_t exit_callback;
static void *exit_data;

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb)
{
    (void)id;
    translation_callback = cb;
}

void qemu_plugin_register_vcpu_insn_exec_inline(struct qemu_plugin_insn *insn, enum qemu_plugin_op op,
                                                void *ptr, uint64_t imm)
{
    if (op != QEMU_PLUGIN_INLINE_ADD_U64 || insn->counter) {
        fprintf(stderr, "plugin_host: unexpected inline operation\n");
        exit(2);
    }
    insn->counter = ptr;
    insn->increment = imm;
}

void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata)
{
    (void)id;
    exit_callback = cb;
    exit_data = userdata;
}

size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb)
{
    return tb->count;
}

struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx)
{
    return &tb->insns[idx];
}

uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn)
{
    return insn->vaddr;
}

void qemu_plugin_outs(const char *string)
{
    fputs(string, stdout);
}

/* Runs a translated block: each instruction's inline add, as the generated code would. */
static void run(const struct qemu_plugin_tb *tb, int times)
{
    for (int t = 0; t < times; t++)
        for (size_t i = 0; i < tb->count; i++)
            if (tb->insns[i].counter)
                *tb->insns[i].counter += tb->insns[i].increment;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: plugin_host MIN CUR [ARGUMENT...]\n");
        return 2;
    }
    qemu_info_t info = {.target_name = "x86_64", .version = {atoi(argv[1]), atoi(argv[2])}};
    if (qemu_plugin_install(1, &info, argc - 3, argv + 3) != 0)
        return 1;
    if (!translation_callback || !exit_callback) {
        fprintf(stderr, "plugin_host: the plugin registered no translation or exit callback\n");
        return 2;
    }
    struct qemu_plugin_insn first[] = {{0x1000, NULL, 0}, {0x1004, NULL, 0}};
    struct qemu_plugin_insn second[] = {{0x1000, NULL, 0}, {0x1004, NULL, 0}};
    struct qemu_plugin_tb blocks[] = {{2, first}, {2, second}};
    translation_callback(1, &blocks[0]);
    translation_callback(1, &blocks[1]);
    run(&blocks[0], 3);
    run(&blocks[1], 2);
    exit_callback(1, exit_data);
    return 0;
}
