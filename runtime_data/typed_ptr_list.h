// CKZTypedPtrList: an owning list of pointers to records. The list deletes
// its records when it is cleared or destroyed.
//
// The first template argument names the kind of list the records live in
// (CObList for records with run-time class information, CPtrList for plain
// pointers); both are kept in the same way here, in insertion order.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

struct CObList {};
struct CPtrList {};

template <class TBaseList, class TPtr>
class CKZTypedPtrList {
    static_assert(std::is_pointer<TPtr>::value, "the list holds pointers");

public:
    using Record = typename std::remove_pointer<TPtr>::type;
    using Deleter = void (*)(Record*);
    using const_iterator = typename std::vector<TPtr>::const_iterator;

    // A list that deletes its records with `delete`.
    CKZTypedPtrList() : m_deleter(&DeleteRecord) {}
    // A list whose records are freed by the given function (for records whose
    // type is not complete where the list lives).
    explicit CKZTypedPtrList(Deleter deleter) : m_deleter(deleter) {}
    ~CKZTypedPtrList() { RemoveAll(); }
    CKZTypedPtrList(const CKZTypedPtrList&) = delete;
    CKZTypedPtrList& operator=(const CKZTypedPtrList&) = delete;

    // Takes ownership of the record.
    void AddTail(TPtr record) {
        try {
            m_items.push_back(record);
        } catch (...) {
            if (record && m_deleter) m_deleter(record);
            throw;
        }
    }
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    TPtr GetAt(size_t index) const { return m_items[index]; }
    TPtr GetHead() const { return m_items.front(); }
    TPtr GetTail() const { return m_items.back(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

    // Deletes every record and empties the list.
    void RemoveAll() {
        std::vector<TPtr> items;
        items.swap(m_items);
        for (TPtr record : items)
            if (record && m_deleter) m_deleter(record);
    }

    void SetDeleter(Deleter deleter) { m_deleter = deleter; }

private:
    static void DeleteRecord(Record* record) { delete record; }

    std::vector<TPtr> m_items;
    Deleter m_deleter;
};
