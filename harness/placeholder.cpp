// Placeholder until the emulated host lands.
namespace harness {}
