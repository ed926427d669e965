// Ridge regression by the normal equations, with BLAS and LAPACK.
#include "training/landmarks/ridge.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

// LAPACK is column-major: its lower triangle is our upper one, and its columns are our rows.
extern "C" {
// The trailing lengths belong to the character arguments: Fortran compilers commonly expect them
// by value after all the others.
void dposv_(const char* triangle, const int* n, const int* right_sides, double* a, const int* lda, double* b,
            const int* ldb, int* info, size_t triangle_length);
void ssyev_(const char* job, const char* triangle, const int* n, float* a, const int* lda, float* eigenvalues,
            float* work, const int* work_size, int* info, size_t job_length, size_t triangle_length);
}

namespace training {
namespace {

// Samples are gathered so that BLAS can add them as one matrix product, which is much faster than
// one by one.
constexpr int kBatch = 1024;

// Replaces a symmetric matrix by its eigenvectors, one a row, the largest eigenvalue's last.
void ToEigenvectors(Matrix& matrix) {
  const int n = matrix.rows, work_size = 64 * n;
  std::vector<float> eigenvalues(n), work(work_size);
  int info = 0;
  ssyev_("V", "L", &n, matrix.values.data(), &n, eigenvalues.data(), work.data(), &work_size, &info, 1, 1);
  if (info != 0) throw std::runtime_error("the eigenvectors did not converge");
}

}  // namespace

// The extra column is the bias. All sums start at zero, and Flush adds to them.
Ridge::Ridge(int features, int outputs)
    : inputs_(kBatch, features + 1),
      targets_(kBatch, outputs),
      gram_(features + 1, features + 1),
      cross_(outputs, features + 1) {}

void Ridge::Add(std::span<const float> features, std::span<const float> target, float weight) {
  // Input and target are both scaled by the root, so their products carry the full weight: for 0.4
  // the root is about 0.632, and its square is 0.4 again.
  const float root = std::sqrt(weight);
  const auto weigh = [root](float value) { return root * value; };
  const std::span<float> input = inputs_.Row(pending_);
  input[0] = root;
  std::transform(features.begin(), features.end(), input.begin() + 1, weigh);
  std::transform(target.begin(), target.end(), targets_.Row(pending_).begin(), weigh);
  // Flushing as soon as the batch is full leaves a free row for the next call.
  if (++pending_ == kBatch) Flush();
}

// Adds the pending rows to the sums and empties the batch. Rows beyond pending_ are old samples
// and are not read.
void Ridge::Flush() {
  const int n = gram_.rows, outputs = cross_.rows;
  cblas_ssyrk(CblasRowMajor, CblasUpper, CblasTrans, n, pending_, 1, inputs_.values.data(), n, 1,
              gram_.values.data(), n);
  cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, outputs, n, pending_, 1, targets_.values.data(),
              outputs, inputs_.values.data(), n, 1, cross_.values.data(), n);
  pending_ = 0;
}

// Leaves gram_ and cross_ as they were, because Truncate needs the same sums afterwards.
Matrix Ridge::Solve(float penalty) {
  Flush();
  const int n = gram_.rows, outputs = cross_.rows;
  // Solved in double, since normal equations square the condition number of the inputs.
  std::vector<double> system(gram_.values.begin(), gram_.values.end());
  std::vector<double> solution(cross_.values.begin(), cross_.values.end());
  const auto diagonal = [&](size_t i) -> double& { return system[i * (n + 1)]; };
  double trace = 0;
  for (int i = 1; i < n; ++i) trace += diagonal(i);
  // The penalty is scaled by the mean of the diagonal, so it means the same for any number of
  // samples. With three features, a trace of 600 and a penalty of 0.01, each entry grows by 0.01 *
  // 600 / 3 = 2.
  for (int i = 1; i < n; ++i) diagonal(i) += penalty * trace / (n - 1);  // the bias goes free

  int info = 0;
  // Each row of cross_ is one right-hand side to LAPACK, and the solution replaces it in place,
  // already in the regressor's layout.
  dposv_("L", &n, &outputs, system.data(), &n, solution.data(), &n, &info, 1);
  if (info != 0) throw std::runtime_error("the normal equations are singular");
  Matrix regressor(outputs, n);
  std::copy(solution.begin(), solution.end(), regressor.values.begin());
  return regressor;
}

// With W the regressor scaled by the importances, the predictions' second moment is W gram W'. Its leading
// eigenvectors V span the best subspace: projection = V W, reconstruction = V' without the importances.
LowRank Ridge::Truncate(const Matrix& regressor, int rank, std::span<const float> importance) {
  Flush();
  const int n = gram_.rows, outputs = cross_.rows;
  Matrix scaled = regressor;
  for (int k = 0; k < outputs; ++k) cblas_sscal(n, importance[k], scaled.Row(k).data(), 1);
  Matrix product(outputs, n), moment(outputs, outputs);
  // A symmetric product, because only the upper triangle of gram_ is ever filled.
  cblas_ssymm(CblasRowMajor, CblasRight, CblasUpper, outputs, n, 1, gram_.values.data(), n,
              scaled.values.data(), n, 0, product.values.data(), n);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, outputs, outputs, n, 1, product.values.data(), n,
              scaled.values.data(), n, 0, moment.values.data(), outputs);
  ToEigenvectors(moment);

  // The eigenvalues ascend, so the strongest directions are the last rows: with 100 outputs and
  // rank 20, rows 80 to 99. The rank must not exceed the outputs.
  const int first = outputs - rank;
  LowRank result{.projection = {rank, n}, .reconstruction = {outputs, rank}};
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rank, n, outputs, 1, moment.Row(first).data(),
              outputs, scaled.values.data(), n, 0, result.projection.values.data(), n);
  for (int k = 0; k < outputs; ++k) {
    // Dividing takes the importance out again, so the product of the two matrices predicts in the
    // targets' own units. No importance may be zero.
    for (int j = 0; j < rank; ++j) result.reconstruction.Row(k)[j] = moment.Row(first + j)[k] / importance[k];
  }
  return result;
}

}  // namespace training
