/*
 * Builds the scalar kernel table from the reference routines and the row templates instantiated on
 * them.
 */
#include "model/mixer_kernels.h"

namespace zorvix {

const MixerKernels kScalarKernels = {"scalar", dot_product_reference, train_reference,
                                     dot_rows_each<dot_product_reference>, train_rows_each<train_reference>};

}  // namespace zorvix
