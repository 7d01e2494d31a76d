// Placeholder: replaced by the storage scanner.
namespace cgmail {}
