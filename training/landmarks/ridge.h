// Ridge regression over a stream of samples, and its truncation to a given rank.
#pragma once

#include <span>
#include <vector>

namespace training {

// A row-major matrix.
struct Matrix {
  Matrix(int row_count, int column_count)
      : rows(row_count), columns(column_count), values(static_cast<size_t>(rows) * columns) {}

  std::span<float> Row(int row) {
    return std::span(values).subspan(static_cast<size_t>(row) * columns, columns);
  }
  std::span<const float> Row(int row) const {
    return std::span(values).subspan(static_cast<size_t>(row) * columns, columns);
  }

  int rows;
  int columns;
  std::vector<float> values;
};

// reconstruction x projection approximates a regressor.
struct LowRank {
  Matrix projection;      // rank rows of a bias, then the weights
  Matrix reconstruction;  // one row of rank weights per output
};

// Keeps only the normal equations, so the number of samples costs no memory.
class Ridge {
 public:
  Ridge(int features, int outputs);

  void Add(std::span<const float> features, std::span<const float> target, float weight = 1);

  // One row per output: a bias, then the weights. `penalty` is relative to the features' mean square.
  Matrix Solve(float penalty);

  // The best approximation of that rank to the regressor's predictions on the samples, each output's error
  // being multiplied by its importance.
  LowRank Truncate(const Matrix& regressor, int rank, std::span<const float> importance);

 private:
  void Flush();

  Matrix inputs_;   // a batch of weighted samples: 1, then the features
  Matrix targets_;  // their weighted targets
  int pending_ = 0;
  Matrix gram_;   // inputs' x inputs, upper triangle
  Matrix cross_;  // targets' x inputs
};

}  // namespace training
