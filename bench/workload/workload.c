/* A CPU workload for the interpreter benchmark: CRC-32, a shell sort and a fixed-point filter over
   pseudo-random data. Built freestanding for the ARM946E-S; `workload` is placed first in the image. */

typedef unsigned int u32;
typedef int s32;
typedef short s16;

#define WORDS 512
#define SAMPLES 512
#define TAPS 8

static u32 crc_table[256];
static u32 words[WORDS];
static s16 samples[SAMPLES];
static s32 filtered[SAMPLES];
static const s16 taps[TAPS] = {1200, -3400, 9100, 16000, 16000, 9100, -3400, 1200};

static void crc_init(void) {
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        /* The low bit goes first, so the polynomial is in its reflected form and crc32 can index
           the table with the low byte. */
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

static u32 crc32(const unsigned char* p, u32 n) {
    u32 c = 0xFFFFFFFFu;
    for (u32 i = 0; i < n; ++i) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

static void shell_sort(u32* a, u32 n) {
    /* With 512 words the gap of 701 moves nothing. The last gap of 1 is a plain insertion sort,
       which is what guarantees the order. */
    static const u32 gaps[] = {701, 301, 132, 57, 23, 10, 4, 1};
    for (u32 g = 0; g < sizeof gaps / sizeof gaps[0]; ++g) {
        const u32 gap = gaps[g];
        for (u32 i = gap; i < n; ++i) {
            const u32 v = a[i];
            u32 j = i;
            /* The bound is tested first because j - gap is unsigned and would wrap. */
            while (j >= gap && a[j - gap] > v) {
                a[j] = a[j - gap];
                j -= gap;
            }
            a[j] = v;
        }
    }
}

static s32 fir(void) {
    s32 sum = 0;
    /* Starting at TAPS keeps i - k from going below zero; the first eight outputs stay 0. */
    for (u32 i = TAPS; i < SAMPLES; ++i) {
        long long acc = 0;
        for (u32 k = 0; k < TAPS; ++k) acc += (long long)taps[k] * samples[i - k];
        /* The tap magnitudes add up to 59400, so each result stays within that size and 504 of
           them fit the s32 sum. */
        filtered[i] = (s32)(acc >> 15);
        sum += filtered[i];
    }
    return sum;
}

__attribute__((section(".text.entry"))) u32 workload(u32 rounds) {
    u32 seed = 12345, acc = 0;
    crc_init();
    for (u32 r = 0; r < rounds; ++r) {
        for (u32 i = 0; i < WORDS; ++i) {
            /* The seed wraps modulo 2^32 and carries over between rounds, so sorted words are
               replaced by fresh ones. */
            seed = seed * 1103515245u + 12345u;
            words[i] = seed;
            samples[i] = (s16)(seed >> 16);
        }
        acc ^= crc32((const unsigned char*)words, sizeof words);
        shell_sort(words, WORDS);
        acc += words[0] ^ words[WORDS - 1];
        acc += (u32)fir();
    }
    return acc;
}
