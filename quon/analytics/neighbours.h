// The records behind the public nearest-neighbour handles, for the library's
// own code and its tests.
#pragma once

#include "quon/analytics/analytics.h"

struct quon_balltree_node {
    int32_t start; // first position in the index permutation
    int32_t end;   // one past the last position
    int32_t is_leaf;
    double radius; // largest Manhattan distance from the centroid to a point
};

struct quon_balltree {
    double **points;   // count copies of dims coordinates
    int32_t *index;    // permutation of point numbers; a node covers [start, end)
    quon_balltree_node *nodes;
    double **centroids; // node_count means of dims coordinates
    int32_t count;
    int32_t dims;
    int32_t leaf_size;
    int32_t levels;
    int32_t node_count; // 2^levels - 1; node i has children 2i + 1 and 2i + 2
};
