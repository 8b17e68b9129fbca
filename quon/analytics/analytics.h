/* Statistics, forecasting, bins, ranking, the isolation forest, sketches
 * and neighbours. Part of the public header quon/core/quon.h. */
#ifndef QUON_ANALYTICS_ANALYTICS_H
#define QUON_ANALYTICS_ANALYTICS_H

#include "quon/lib/foundations.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Running statistics ------------------------------------------------- */

/* A stream of unsigned 64-bit samples (packet sizes, inter-arrival times,
 * byte counts) with summaries over all samples and over a ring of the most
 * recent ones. Caller-owned; the ring comes from the allocator hooks. */
typedef struct quon_series {
    uint64_t *window_values; /* window_length samples, zero-filled at creation */
    uint64_t minimum;
    uint64_t maximum;
    uint64_t sum;
    uint64_t jitter_sum; /* sum of |sample - previous sample| */
    uint32_t count;
    uint32_t next_slot;
    uint16_t window_length; /* 0..512; 0 keeps no window */
    uint64_t sum_of_squares; /* modulo 2^64 */
    uint64_t previous_sample; /* for the jitter, with or without a window */
} quon_series;

/* Zeroes the record and allocates a zero-filled window of
 * min(window_length, 512) samples; when that fails the record keeps no
 * window. A NULL record is ignored. */
void quon_series_init(quon_series *series, uint16_t window_length);
/* A new initialised record; NULL when allocation fails. */
quon_series *quon_series_create(uint16_t window_length);
/* Releases the window, and with free_record the record itself. */
void quon_series_free(quon_series *series, int free_record);
/* Back to no samples; the window length stays. NULL is ignored. */
void quon_series_reset(quon_series *series);
void quon_series_add(quon_series *series, uint64_t sample);
/* A new record over all `count` values, with a window of min(count, 512);
 * NULL when allocation fails. */
quon_series *quon_series_from_values(const uint32_t *values, uint32_t count);
uint64_t quon_series_min(const quon_series *series);
uint64_t quon_series_max(const quon_series *series);
/* The most recent sample in the window; 0 without samples or window. */
uint64_t quon_series_last(const quon_series *series);
/* The following give 0 for a NULL record or no samples. */
float quon_series_average(const quon_series *series);
float quon_series_mean(const quon_series *series);
/* maximum / average; 0 when the average is 0. */
float quon_series_peak_ratio(const quon_series *series);
/* Population variance and deviation, in single precision. */
float quon_series_variance(const quon_series *series);
float quon_series_stddev(const quon_series *series);
/* Mean absolute difference of consecutive samples. */
float quon_series_jitter(const quon_series *series);
/* Over the min(count, window length) filled slots of the window; 0 without
 * a window. */
float quon_series_window_average(const quon_series *series);
float quon_series_window_variance(const quon_series *series);
float quon_series_window_stddev(const quon_series *series);
/* Shannon entropy in bits of the window's values taken as weights; 0
 * without a window or when the window sums to 0. */
float quon_series_window_entropy(const quon_series *series);

/* (sent - received) / (sent + received) in -1..1; 0 when both are 0. */
float quon_direction_ratio(uint32_t sent, uint32_t received);
/* "Download" below -0.2, "Upload" above 0.2, else "Mixed". */
const char *quon_direction_name(float ratio);
/* The standard normal quantile of p by a rational approximation (error
 * below 4.5e-4); 0 for p outside (0, 1). */
double quon_normal_quantile(double p);

/* ---- Time-series forecasting -------------------------------------------- */

/* Relative strength index over a ring of n gains and losses. */
typedef struct quon_rsi {
    uint8_t flags; /* bit 0: first value pending; bit 1: window full */
    uint16_t window;
    uint16_t next_index;
    uint32_t *gains;
    uint32_t *losses;
    uint32_t last_value;
    uint32_t gain_total;
    uint32_t loss_total;
} quon_rsi;

/* 0; -1 for a NULL record, n = 0 or no memory. */
int quon_rsi_init(quon_rsi *rsi, uint16_t window);
void quon_rsi_free(quon_rsi *rsi);
/* The index after the value: -1 until the window is full, then
 * 100 - 100 / (1 + gains / losses), or 100 without losses. */
float quon_rsi_add(quon_rsi *rsi, uint32_t value);

/* Moving average of the absolute changes between consecutive values. */
typedef struct quon_change_window {
    uint8_t flags; /* bit 0: first value pending; bit 1: window full */
    uint16_t window; /* at least 2 */
    uint16_t next_index;
    float *changes;
    float last_value;
    float sum;
} quon_change_window;

/* 0; -1 for a NULL record or no memory. A window below 2 becomes 2. */
int quon_change_window_init(quon_change_window *changes, uint16_t window);
void quon_change_window_free(quon_change_window *changes);
/* -1 until the window is full, then the average absolute change in it. */
float quon_change_window_add(quon_change_window *changes, float value);

/* The smoothing forecasters share an error window: every squared error goes
 * into a block sum and a running sum; after each block of 64 values the
 * running sum restarts from the block sum. The band is the root mean squared
 * error times the normal quantile of 1 - significance / 2 (0.975 when the
 * significance is outside [0, 1]). */

/* Single exponential smoothing. */
typedef struct quon_ses {
    double alpha;
    double quantile;
    uint32_t count;
    uint8_t block_counter;
    double block_sum;
    double running_sum;
    double last_forecast;
    double last_value;
} quon_ses;

/* 0, or -1 for a NULL record. */
int quon_ses_init(quon_ses *ses, double alpha, float significance);
/* The smoothed value after `value` and its band: 0 for the first value
 * (forecast = value, band 0), else 1. */
int quon_ses_add(quon_ses *ses, double *forecast, double *band, double value);
/* Back to no values; alpha and the quantile stay. */
void quon_ses_reset(quon_ses *ses);
/* The alpha of 0.10, 0.15, ..., 0.95 with the smallest one-step-ahead
 * squared error (ties go to the larger alpha); 0 for no values. */
void quon_ses_fit(const double *values, uint32_t count, float *alpha);

/* Double exponential smoothing (Holt's linear method). */
typedef struct quon_des {
    double alpha;
    double beta;
    double quantile;
    uint32_t count;
    uint8_t block_counter;
    double block_sum;
    double running_sum;
    double level;
    double trend;
    double last_value;
} quon_des;

int quon_des_init(quon_des *des, double alpha, double beta, float significance);
/* The new level after `value` and its band: 0 for the first value, else 1. */
int quon_des_add(quon_des *des, double *forecast, double *band, double value);
void quon_des_reset(quon_des *des);
/* The grid search of quon_ses_fit over (alpha, beta) pairs. */
void quon_des_fit(const double *values, uint32_t count, float *alpha, float *beta);

/* Holt-Winters seasonal forecasting with season_slots = n + 1 slots. */
typedef struct quon_hw {
    uint8_t additive; /* 1 additive, 0 multiplicative seasonality */
    double alpha;
    double beta;
    double gamma;
    double quantile;
    uint16_t season_slots;
    double block_sum;
    uint8_t block_counter;
    uint32_t count;
    double level;
    double trend;
    double running_sum;
    uint64_t *first_season; /* the first season's values, released once it is complete */
    double *seasonal;       /* one index per slot */
} quon_hw;

/* 0; -1 for a NULL record, n = 65535 or no memory. */
int quon_hw_init(quon_hw *hw, uint16_t n, uint8_t additive, double alpha, double beta,
                 double gamma, float significance);
/* 0 while the first season is collected (forecast and band 0), else 1 with
 * the forecast made before `value` was seen and its band. */
int quon_hw_add(quon_hw *hw, uint64_t value, double *forecast, double *band);
/* Starts over with a new first season. Without memory for it the forecaster
 * stays idle: every add returns 0. */
void quon_hw_reset(quon_hw *hw);
void quon_hw_free(quon_hw *hw);

/* Flags values whose z-score lies beyond +-2.5 and returns their number.
 * With a deviation of 0 the flags are left untouched and the result is 0. */
uint32_t quon_find_outliers(const uint32_t *values, uint8_t *flags, uint32_t count);
/* Sets [lower, upper] to mean -+ deviation (times k when k >= 1) and
 * returns 1 when the value lies outside. */
int quon_is_outside_bounds(const uint32_t *values, uint32_t count, uint32_t value, float *lower,
                           float *upper, float k);
/* The least-squares line through (i, values[i - 1]), i = 1..count,
 * evaluated at count + ahead - 1 and truncated; 0 ok, -1 for no line or a
 * forecast outside the i32 range. */
int quon_linear_forecast(const uint32_t *values, uint32_t count, uint32_t ahead,
                         int32_t *forecast);
/* Pearson's correlation coefficient; 0 for n = 0 or a constant series. */
double quon_pearson_correlation(const uint32_t *a, const uint32_t *b, uint16_t n);

/* ---- Bins --------------------------------------------------------------- */

/* Counter widths of a bin. */
enum {
    QUON_BIN_U8 = 0,
    QUON_BIN_U16 = 1,
    QUON_BIN_U32 = 2,
    QUON_BIN_U64 = 3
};

/* A histogram of `count` counters of one width, such as a flow's packet
 * lengths. The record belongs to the caller, the counters to the library. */
typedef struct quon_bin {
    uint8_t empty; /* 1 after init and reset, 0 after the first increment */
    uint16_t count;
    uint32_t kind; /* QUON_BIN_U8 .. QUON_BIN_U64 */
    union {
        uint8_t *u8;
        uint16_t *u16;
        uint32_t *u32;
        uint64_t *u64;
        void *any;
    } counters; /* count zero-filled counters; NULL for none */
} quon_bin;

/* 0 ok; -1 for a NULL bin or no memory. An unknown kind gives 0 and no
 * counters. */
int quon_bin_init(quon_bin *bin, uint32_t kind, uint16_t count);
void quon_bin_free(quon_bin *bin);
/* A new record (release it with quon_bin_free and quon_release_memory) with
 * a copy of the counters; NULL for a NULL bin, no counters or no memory. */
quon_bin *quon_bin_clone(const quon_bin *bin);
/* Index beyond the last counter address the last counter. Set stores the
 * value cut to the width and leaves the empty flag; inc adds modulo the
 * width and clears it. Bins with no counters are left alone. */
void quon_bin_set(quon_bin *bin, uint16_t index, uint64_t value);
void quon_bin_inc(quon_bin *bin, uint16_t index, uint64_t value);
uint64_t quon_bin_get(const quon_bin *bin, uint16_t index);
void quon_bin_reset(quon_bin *bin);
/* Turns the counters into integer percentages of their sum (counter x 100
 * / sum, rounded down). Empty bins and bins summing to 0 stay as they are. */
void quon_bin_normalize(quon_bin *bin);
/* The counters as decimal numbers separated by ",", normalised first when
 * asked, cut where the buffer ends. Returns buffer. */
char *quon_bin_to_text(quon_bin *bin, int normalize, char *buffer, size_t size);
/* Euclidean distance over the counters' low 32 bits; -1 for a NULL bin or
 * different counts; -2 as soon as it exceeds a non-zero limit. With
 * normalize both bins are normalised in place first. */
float quon_bin_distance(quon_bin *a, quon_bin *b, int normalize, float limit);
/* k-means over n (normalised) bins into min(n, k, 128) clusters; the ids go
 * to cluster_ids[n], the centroids, when given, hold the final (normalised)
 * centroids. Seeds rand() with the time. 0 done, -1 bad arguments, -2 no
 * memory. */
int quon_bin_cluster(quon_bin *bins, uint16_t n, uint8_t k, uint16_t *cluster_ids,
                     quon_bin *centroids);

/* ---- Ranking ------------------------------------------------------------ */

/* One scored item: 16 bytes, in the caller's arrays and in epoch memory. */
typedef struct quon_ranking_item {
    uint32_t id;
    uint32_t unused;
    uint64_t score;
} quon_ranking_item;

/* A ring of epochs, each holding the top max_items items of one update.
 * Epoch k starts at k x (16 x max_items + 4) in the epoch memory: a u32
 * epoch value (0: unused) and max_items items, unaligned. Each epoch
 * reserves 16 x max_items + 12 bytes. */
typedef struct quon_ranking {
    uint8_t version; /* 1 */
    uint32_t memory_length; /* epochs x (16 x max_items + 12) */
    uint16_t max_items;
    uint8_t epochs;
    uint8_t next_epoch;
    uint8_t *epoch_memory;
    uint32_t unchanged_updates; /* updates folded into the current epoch */
} quon_ranking;

/* Sets up the record and returns its zero-filled epoch memory; NULL (with
 * no epochs) for 0 or more than 255 epochs or no memory. */
void *quon_ranking_init(quon_ranking *ranking, uint16_t max_items, uint16_t epochs);
void quon_ranking_free(quon_ranking *ranking);
/* Writes a 12-byte header (version, 3 zero bytes, memory length, max items,
 * epochs, next epoch; host byte order) and the epoch memory. 1 ok, 0 when
 * the file cannot be written. */
int quon_ranking_save(const quon_ranking *ranking, const char *path);
/* Reads what quon_ranking_save wrote. 1 ok; 0 when the file cannot be read
 * or its header does not describe exactly the bytes that follow; then the
 * record keeps no epoch memory. */
int quon_ranking_load(quon_ranking *ranking, const char *path);
void quon_ranking_print(const quon_ranking *ranking);
/* Sorts the items by score, compares the top ids with the previous epoch
 * and either folds the update into it (no change: result 0) or opens a new
 * epoch; returns the number of changed ids. `current` and `previous` get
 * item_count items each; `previous_value` the previous epoch's value. */
uint16_t quon_ranking_update(quon_ranking *ranking, uint32_t epoch_value,
                             quon_ranking_item *items, uint16_t item_count,
                             quon_ranking_item *current, quon_ranking_item *previous,
                             uint32_t *previous_value);

/* ---- Isolation forest and vector store ---------------------------------- */

#define QUON_IFOREST_TREES 100

/* A node of an isolation tree: inner nodes split on a random hyperplane,
 * leaves record their depth. */
typedef struct quon_iforest_node {
    double *normal; /* dims components */
    double threshold;
    struct quon_iforest_node *left;  /* projection below the threshold */
    struct quon_iforest_node *right;
    uint8_t leaf;
    uint8_t depth; /* 0..10 */
} quon_iforest_node;

typedef struct quon_iforest {
    quon_iforest_node *trees[QUON_IFOREST_TREES];
    int32_t point_count;
    uint32_t memory_estimate; /* bytes, informational */
    uint16_t dims;
} quon_iforest;

/* A forest built from count points of dims doubles (only read here), with
 * rand() as its source of randomness; NULL when the record cannot be
 * allocated. */
quon_iforest *quon_iforest_create(const double *const *points, int32_t count, uint16_t dims);
/* 2^(-E / c(n)) with E the mean leaf depth the point reaches: near 1 for
 * points isolated quickly. Not a number for forests of fewer than 2 points. */
double quon_iforest_score(const quon_iforest *forest, const double *point);
void quon_iforest_free(quon_iforest *forest);

/* Training vectors normalised to sum 1, with the highest similarity (dot
 * product) seen between a vector and the ones before it. */
typedef struct quon_vector_store {
    double *vectors; /* count x dims */
    size_t bytes_held;
    uint32_t count;
    uint16_t dims;
    double max_similarity;
} quon_vector_store;

quon_vector_store *quon_vector_store_create(uint16_t dims);
void quon_vector_store_free(quon_vector_store *store);
/* Normalises the vector in place and stores it; 1 ok, 0 for NULL arguments
 * or no memory. */
int quon_vector_store_add(quon_vector_store *store, double *vector);
/* Normalises the vector in place; 1 when it is more similar to a stored
 * vector than any two stored vectors were, else 0. */
int quon_vector_store_check(const quon_vector_store *store, double *vector);

/* ---- Bit counter, HyperLogLog and count-min sketch ---------------------- */

/* Counts the set bits of the payload bytes it is shown; set_bits divided by
 * bytes_counted near 4 suggests random (encrypted or compressed) data. */
typedef struct quon_bit_counter {
    uint64_t set_bits;
    uint64_t bytes_counted;
} quon_bit_counter;

/* 0, or -1 for a NULL counter. */
int quon_bit_counter_init(quon_bit_counter *counter);
/* Adds the population count of the bytes and their number. A NULL counter is
 * ignored. */
void quon_bit_counter_add(quon_bit_counter *counter, const uint8_t *bytes, uint32_t length);

/* HyperLogLog cardinality estimator with 2^register_bits one-byte registers. */
typedef struct quon_hll {
    uint8_t register_bits;   /* 4..20 */
    uint64_t register_count; /* 2^register_bits */
    uint8_t *registers;      /* NULL when they could not be allocated */
} quon_hll;

/* 0 on success. -1 with errno EINVAL for a NULL record, -1 with errno ERANGE
 * for register_bits outside 4..20. When the registers cannot be allocated the
 * result is still 0 and the record behaves as an empty estimator. */
int quon_hll_init(quon_hll *hll, uint8_t register_bits);
void quon_hll_destroy(quon_hll *hll);
void quon_hll_reset(quon_hll *hll);
/* Adds one item; 1 when a register grew, else 0 (also for a negative length). */
int quon_hll_add(quon_hll *hll, const void *item, int32_t length);
/* Adds the value's four bytes in memory order. */
int quon_hll_add_u32(quon_hll *hll, uint32_t value);
/* The estimated number of distinct items added. */
double quon_hll_count(const quon_hll *hll);

/* Count-min style frequency sketch of 32-bit keys: `rows` hash rows share one
 * array of rows x 1024 counters. */
typedef struct quon_cms {
    uint16_t rows;       /* a power of two, 2..32768 */
    uint32_t index_mask; /* rows x 1024 - 1 */
    uint32_t *counters;  /* rows x 1024, zero-filled */
} quon_cms;

/* A sketch with the smallest power of two of rows not below max(rows, 2); row
 * counts above 32768 are taken as 32768. NULL when allocation fails. */
quon_cms *quon_cms_create(uint32_t rows);
void quon_cms_add(quon_cms *sketch, uint32_t key);
/* An upper bound of the number of times the key was added, at most
 * 0x7FFFFFFF. */
uint32_t quon_cms_count(const quon_cms *sketch, uint32_t key);
void quon_cms_destroy(quon_cms *sketch);

/* ---- Distances and nearest-neighbour trees ------------------------------- */

/* Sum of |a[i] - b[i]| over n coordinates. */
double quon_manhattan_distance(const double *a, const double *b, int32_t n);
/* Sum of (a[i] - b[i])^2 over n coordinates (no square root). */
double quon_squared_distance(const double *a, const double *b, uint32_t n);
/* Mahalanobis distance of x from `mean` under the row-major n x n inverse
 * covariance matrix, in single precision. 0 when n is 0 or memory runs out;
 * NaN when the quadratic form is negative. */
float quon_measure_mahalanobis_distance(const uint32_t *x, uint32_t n, const float *mean,
                                        const float *inverse_covariance);

/* Ball tree answering k-nearest-neighbour queries under the Manhattan
 * distance. It keeps its own copy of the points. */
typedef struct quon_balltree quon_balltree;

/* Per query, k distances in ascending order and the numbers of the points
 * at those distances. All zero (no arrays) when the query could not run. */
typedef struct quon_knn_result {
    double **distances;
    int32_t **indices;
    int32_t queries;
    int32_t k;
} quon_knn_result;

/* A tree over `count` points of `dims` coordinates (leaf size 30). NULL for
 * no points, dims below 1 or no memory. */
quon_balltree *quon_balltree_build(const double *const *points, int32_t count, int32_t dims);
/* Fills `result` with the k nearest points of each query point and returns
 * it. The result is all zero when dims differs from the tree's, k is below 1
 * or above the number of points, or memory runs out. */
quon_knn_result *quon_balltree_query(quon_knn_result *result, const quon_balltree *tree,
                                     const double *const *query_points, int32_t queries,
                                     int32_t dims, int32_t k);
void quon_knn_result_free(quon_knn_result result);
void quon_balltree_free(quon_balltree *tree);

/* k-d tree of points with a 64-bit value each, answering nearest and radius
 * queries under the Euclidean distance. */
typedef struct quon_kdtree quon_kdtree;
/* The nodes a query found, with a cursor over them. */
typedef struct quon_kd_result quon_kd_result;
typedef void (*quon_kd_data_destructor)(uint64_t data);

/* An empty tree; NULL for dims below 1 or no memory. */
quon_kdtree *quon_kdtree_create(int32_t dims);
/* Called on each node's value when the tree is cleared. */
void quon_kdtree_set_data_destructor(quon_kdtree *tree, quon_kd_data_destructor destructor);
/* 1 when inserted; 0 for a NULL tree or no memory. */
int quon_kdtree_insert(quon_kdtree *tree, const double *position, uint64_t data);
/* The single nearest node; NULL for a NULL or empty tree or no memory. */
quon_kd_result *quon_kdtree_nearest(quon_kdtree *tree, const double *position);
/* Every node within `range` of the position, boundary included, in no
 * particular order; NULL for a NULL tree or no memory. */
quon_kd_result *quon_kdtree_nearest_range(quon_kdtree *tree, const double *position,
                                          double range);
int quon_kd_result_size(const quon_kd_result *result);
void quon_kd_result_rewind(quon_kd_result *result);
/* 1 when the cursor is past the last node. */
int quon_kd_result_end(const quon_kd_result *result);
/* Advances the cursor; 1 while a node remains. */
int quon_kd_result_next(quon_kd_result *result);
/* The current node's position (and its value in *data when data is given);
 * NULL at the end. */
const double *quon_kd_result_item(const quon_kd_result *result, uint64_t *data);
void quon_kd_result_free(quon_kd_result *result);
/* Frees every node (children before parents, each value handed to the
 * destructor first); the tree is empty afterwards. */
void quon_kdtree_clear(quon_kdtree *tree);
/* Clears and releases the tree; NULL is ignored. */
void quon_kdtree_free(quon_kdtree *tree);

/* ---- Search trees -------------------------------------------------------- */

/* A node of an unbalanced binary search tree. The key belongs to the caller;
 * keys that compare less go left. A tree is a pointer to its root node, NULL
 * when empty. */
typedef struct quon_tree_node {
    void *key;
    struct quon_tree_node *left;
    struct quon_tree_node *right;
} quon_tree_node;

/* Compares a key with a node's key: negative, zero or positive. */
typedef int (*quon_tree_compare_fn)(const void *key, const void *node_key);

/* How a walk visits a node, as in the POSIX tree walk. */
typedef enum quon_tree_visit {
    QUON_TREE_PREORDER = 0,  /* before its left subtree */
    QUON_TREE_POSTORDER = 1, /* between its subtrees */
    QUON_TREE_ENDORDER = 2,  /* after its right subtree */
    QUON_TREE_LEAF = 3       /* a node without children, visited once */
} quon_tree_visit;

typedef void (*quon_tree_action_fn)(const quon_tree_node *node, quon_tree_visit visit,
                                    int depth, void *user_data);

/* ---- TLS record blocks ------------------------------------------------------
 * The sequence of records and handshake messages of a TLS flow (with
 * tls.max_num_blocks_to_analyze), and the lists of fingerprint rules. */

/* One record or handshake message of a TLS flow, in arrival order. */
typedef struct quon_tls_block {
    uint8_t code;   /* quon_tls_block_index of the record and message type */
    int16_t length; /* negative for the packets of direction value 1 */
    uint8_t flags;  /* bit 0: set on every recorded block */
    uint16_t gap;   /* milliseconds since the previous block, at most 65535 */
} quon_tls_block;

/* ---- Names of wire codes ------------------------------------------------- */

/* HTTP request methods as the HTTP and FastCGI dissectors store them. */
typedef enum quon_http_method {
    QUON_HTTP_METHOD_UNKNOWN = 0,
    QUON_HTTP_METHOD_OPTIONS = 1,
    QUON_HTTP_METHOD_GET = 2,
    QUON_HTTP_METHOD_HEAD = 3,
    QUON_HTTP_METHOD_PATCH = 4,
    QUON_HTTP_METHOD_POST = 5,
    QUON_HTTP_METHOD_PUT = 6,
    QUON_HTTP_METHOD_DELETE = 7,
    QUON_HTTP_METHOD_TRACE = 8,
    QUON_HTTP_METHOD_CONNECT = 9,
    QUON_HTTP_METHOD_RPC_CONNECT = 10,
    QUON_HTTP_METHOD_RPC_IN_DATA = 11,
    QUON_HTTP_METHOD_RPC_OUT_DATA = 12,
    QUON_HTTP_METHOD_MKCOL = 13,
    QUON_HTTP_METHOD_MOVE = 14,
    QUON_HTTP_METHOD_COPY = 15,
    QUON_HTTP_METHOD_LOCK = 16,
    QUON_HTTP_METHOD_UNLOCK = 17,
    QUON_HTTP_METHOD_PROPFIND = 18,
    QUON_HTTP_METHOD_PROPPATCH = 19
} quon_http_method;

/* Media flags of real-time flows. */
#define QUON_MEDIA_AUDIO 0x01
#define QUON_MEDIA_VIDEO 0x02
#define QUON_MEDIA_SCREEN_SHARING 0x04

#ifdef __cplusplus
}
#endif

#endif /* QUON_ANALYTICS_ANALYTICS_H */
