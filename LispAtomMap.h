#ifndef LISPATOMMAP_H
#define LISPATOMMAP_H

// A table keyed by interned atoms: open addressing on the atoms' addresses, at most half
// full, for the passes that look up every occurrence's atom (the checks). Entries are never
// taken out; a value says itself whether it stands for something.

#include <QtGlobal>

#include <vector>

namespace Lisp
{
    template <typename V>
    class AtomMap
    {
    public:
        AtomMap() : d_slots(16) {}

        // The atom's value, or null.
        const V* find(const char* a) const
        {
            const size_t mask = d_slots.size() - 1;
            for (size_t k = hashOf(a) & mask;; k = (k + 1) & mask) {
                const Slot& e = d_slots[k];
                if (e.atom == a)
                    return &e.value;
                if (!e.atom)
                    return nullptr;
            }
        }
        V value(const char* a, const V& none = V()) const
        {
            const V* v = find(a);
            return v ? *v : none;
        }
        // The atom's value, made (value-initialised) when it had none.
        V& operator[](const char* a)
        {
            if ((d_count + 1) * 2 > d_slots.size())
                grow();
            Slot& e = slotFor(a);
            if (!e.atom) {
                e.atom = a;
                d_count++;
            }
            return e.value;
        }
        int size() const { return int(d_count); }
        void clear()
        {
            d_slots.assign(16, Slot());
            d_count = 0;
        }
        template <typename F>
        void forEach(F fn) const
        {
            for (const Slot& e : d_slots)
                if (e.atom)
                    fn(e.atom, e.value);
        }

    private:
        struct Slot
        {
            const char* atom = nullptr;
            V value = V();
        };
        std::vector<Slot> d_slots; // a power of two
        size_t d_count = 0;

        static size_t hashOf(const char* a) { return size_t((quint64(quintptr(a)) * 0x9E3779B97F4A7C15ull) >> 32); }

        Slot& slotFor(const char* a)
        {
            const size_t mask = d_slots.size() - 1;
            size_t k = hashOf(a) & mask;
            while (d_slots[k].atom && d_slots[k].atom != a)
                k = (k + 1) & mask;
            return d_slots[k];
        }

        void grow()
        {
            std::vector<Slot> old(d_slots.size() * 2);
            old.swap(d_slots);
            for (const Slot& e : old)
                if (e.atom)
                    slotFor(e.atom) = e;
        }
    };
}

#endif // LISPATOMMAP_H
