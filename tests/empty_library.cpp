// A library that holds nothing the program looks for.
namespace {

[[maybe_unused]] int nothing = 0;

}  // namespace
