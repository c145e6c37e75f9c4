// velmar_data: freeing result records (velmar_data.h).
#include "velmar/core/velmar_data.h"

#include "velmar/core/velmar_unit.h"

// A record whose data is null is harmless here, since array delete of null does nothing.
void velmar::free_data_records(std::vector<VELMAR_DATA>& records) {
  for (VELMAR_DATA& record : records) {
    delete[] record.data;
    record.data = nullptr;
  }
  records.clear();
}
