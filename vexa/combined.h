/* The handlers of the combined instructions (quicken.h): the part of the
 * execution loop's body that runs them. vm.c includes it inside vxRun,
 * where the loop's state (f, cs, code, scBias, ip, sp, knownNum) and its
 * macros (NEXT, JUMP_TO, SYNC, CACHE_AT, ...) are in scope; it is not a
 * header of its own. Every handler follows the rule of quicken.h: its fast
 * path allocates nothing, raises no error and reaches no park point, and
 * when it does not apply the sequence's first plain instruction runs. */
#ifndef VEXA_VM_RUN
#error "combined.h is part of vxRun's body"
#endif

/* The two operands of a combined handler that starts with LOAD_SYM (the
 * variable, then the plain push after it), with room for both on the stack;
 * w ends at the word after them. Otherwise the plain LOAD_SYM runs. */
#define SYM_OPERANDS(a, b, w)                                               \
    do {                                                                    \
        vxHashEnt* e_ = symFind(f, cs[ip[0]], CACHE_AT(ip));            \
        w = ip + 1;                                                         \
        if (!e_ || sp + 2 > stkEnd) goto op_LOAD_SYM;                       \
        a = e_->val;                                                        \
        if (!plainPush(&w, cs, f, &b, scBias)) goto op_LOAD_SYM;          \
    } while (0)
/* A variable at regular place k, read on its own; else the lookup. */
#define LOAD_REG(k)                                                         \
    op_LOAD_REG##k : {                                                      \
        vxHashEnt* rb_;                                                     \
        if (VX_LIKELY(k < f->nreg) && (rb_ = regBase(f)) != 0) {            \
            ip++;                                                           \
            PUSH(rb_[k].val);                                               \
            NEXT();                                                         \
        }                                                                   \
        goto op_LOAD_SYM;                                                   \
    }
    LOAD_REG(0) LOAD_REG(1) LOAD_REG(2) LOAD_REG(3) LOAD_REG(4) LOAD_REG(5) LOAD_REG(6) LOAD_REG(7)
#undef LOAD_REG
    op_SYM_BIN: {
        const uint16_t* w;
        vxRef a, b;
        SYM_OPERANDS(a, b, w);
        if (!IS_NUM(a) || !IS_NUM(b)) goto op_LOAD_SYM;
        putNum(sp++, numBinary(w[0], a.p.num, b.p.num));
        ip = w + 1;
        NEXT();
    }
    op_SYM_CMP_JUMP: {
        const uint16_t* w;
        vxRef a, b;
        SYM_OPERANDS(a, b, w);
        if (!IS_NUM(a) || !IS_NUM(b)) goto op_LOAD_SYM;
        if (numBinary(w[0], a.p.num, b.p.num) != 0) {
            /* A loop's condition falls through to the jump into its body:
             * taken here, it has no effect but the jump. */
            ip = w + 3;
            if (ip[0] == VX_OP_JUMP) JUMP_TO(ip[1]);
        } else {
            JUMP_TO(w[2]);
        }
        NEXT();
    }
    op_SYM_INDEX: {
        const uint16_t* w;
        vxRef a, k;
        SYM_OPERANDS(a, k, w);
        if (IS_VEC(a) && IS_NUM(k)) {
            vxVecRec* r = VEC(a)->rec;
            double d = k.p.num;
            if (!r || !(d >= 0 && d < r->size)) goto op_LOAD_SYM;
            *sp++ = r->v[(int)d];
        } else if (IS_HASH(a) && IS_NUM(k)) {
            vxHashEnt* e = vxHashNumRead(c, w, HASH(a)->rec, k);
            *sp++ = e ? e->val : vxNil();
        } else if (IS_HASH(a) && IS_STR(k)) {
            vxRef v;
            if (!vxHashGet(a, k, &v)) v = vxNil();
            *sp++ = v;
        } else {
            goto op_LOAD_SYM;
        }
        ip = w + 1;
        NEXT();
    }
    op_SYM_STORE_POP: {
        const uint16_t* w;
        vxRef a, k;
        vxVecRec* r;
        double d;
        SYM_OPERANDS(a, k, w);
        if (!IS_VEC(a) || !IS_NUM(k)) goto op_LOAD_SYM;
        r = VEC(a)->rec;
        d = k.p.num;
        if (!r || !(d >= 0 && d < r->size)) goto op_LOAD_SYM;
        vxVecNoteRef(VEC(a), sp[-1]);
        r->v[(int)d] = *--sp;
        ip = w + 2;
        NEXT();
    }
    op_SYM_PAIR: {
        const uint64_t w = CACHE_AT(ip - 1)[0];
        vxHashEnt *e, *e2, *rb;
        if (PRE_NEED(w) < f->nreg && (rb = regBase(f)) != 0) {
            e = &rb[PRE_K1(w)];
            e2 = &rb[PRE_K2(w)];
            if (sp + 2 > stkEnd) goto op_LOAD_SYM;
        } else {
            e = symFind(f, cs[ip[0]], CACHE_AT(ip));
            if (!e || sp + 2 > stkEnd || !(e2 = symFind(f, cs[ip[2]], CACHE_AT(ip + 2)))) goto op_LOAD_SYM;
        }
        sp[0] = e->val;
        sp[1] = e2->val;
        sp += 2;
        ip += 3;
        NEXT();
    }
    op_UPDATE_POP: {
        /* Only a name held by the locals themselves: the store then goes to
         * the entry that the load read. */
        const uint16_t* w = ip + 3;
        vxHashEnt* e = localFind(f, cs[ip[0]], CACHE_AT(ip));
        vxRef a, b;
        if (!e || sp + 3 > stkEnd) goto op_PUSH_CONST;
        a = e->val;
        if (!plainPush(&w, cs, f, &b, scBias) || !IS_NUM(a) || !IS_NUM(b)) goto op_PUSH_CONST;
        putNum(&e->val, numBinary(w[0], a.p.num, b.p.num));
        ip = w + 4;
        /* The update of a for loop is followed by its backward jump. */
        if (ip[0] == VX_OP_LOOP_JUMP) {
            ip++;
            goto op_LOOP_JUMP;
        }
        NEXT();
    }
    op_ASSIGN_POP: {
        const uint64_t w = CACHE_AT(ip - 1)[0];
        vxHashEnt *e, *rb;
        if (PRE_NEED(w) < f->nreg && (rb = regBase(f)) != 0) e = &rb[PRE_K1(w)];
        else e = localFind(f, cs[ip[0]], CACHE_AT(ip));
        if (!e || sp + 1 > stkEnd) goto op_PUSH_CONST;
        sp--;
        localStore(f, e, *sp);
        ip += 3;
        NEXT();
    }
    op_DECL_POP: {
        /* A declaration in a frame whose variables are in slots: frameSet's
         * slot path, through the cache word for a name declared again. */
        vxRef name = cs[ip[0]];
        uint64_t* w = CACHE_AT(ip);
        const int k = PRE_K1(CACHE_AT(ip - 1)[0]);
        vxHashEnt* e;
        int i, n = f->nslots;
        if (n < 0) {
            /* The next regular name, declared in a frame that is in its
             * hash by now. */
            if (k != f->nreg) goto op_ASSIGN_POP;
            SLOW();
            declInHash(f, name, sp[-1], k);
            sp--;
            ip += 3;
            NEXT();
        }
        if (sp + 1 > stkEnd) goto op_ASSIGN_POP;
        if (k < f->nreg) {
            e = &f->rsl[k];
        } else if (k == f->nreg && n == f->shift + k && n < VX_FRAME_SLOTS) {
            /* Every slot is in place: the name is in none of them. */
            e = slotAdd(f, name, vxNil());
            f->nreg = k + 1;
        } else if (!(e = cachedLocal(f, name, __atomic_load_n(w, __ATOMIC_RELAXED)))) {
            i = slotIndex(f, name);
            if (i < n) e = &f->sl[i];
            else if (n < VX_FRAME_SLOTS) e = slotAdd(f, name, vxNil());
            else goto op_ASSIGN_POP;
            __atomic_store_n(w, SC_SLOTS | (uint64_t)i, __ATOMIC_RELAXED);
        }
        /* A slot, which every reclamation marks: no write barrier. */
        e->val = *--sp;
        ip += 3;
        NEXT();
    }
/* An element of a vector, read or stored, the vector and the index both in
 * variables; anything else runs the general sequence. r_ and d_ are the
 * vector's storage and the index. */
#define VECTOR_ELEMENT(general)                                                          \
    const uint64_t w_ = CACHE_AT(ip - 1)[0];                                             \
    vxHashEnt *e_, *k_, *rb_;                                                            \
    vxVecRec* r_;                                                                        \
    double d_;                                                                           \
    if (PRE_NEED(w_) < f->nreg && (rb_ = regBase(f)) != 0) {                             \
        e_ = &rb_[PRE_K1(w_)];                                                           \
        k_ = &rb_[PRE_K2(w_)];                                                           \
    } else {                                                                             \
        e_ = symFind(f, cs[ip[0]], CACHE_AT(ip));                                        \
        k_ = e_ ? symFind(f, cs[ip[2]], CACHE_AT(ip + 2)) : 0;                           \
    }                                                                                    \
    if (!e_ || !k_ || sp + 2 > stkEnd || !IS_VEC(e_->val) || !IS_NUM(k_->val)) goto general; \
    r_ = VEC(e_->val)->rec;                                                              \
    d_ = k_->val.p.num;                                                                  \
    if (!r_ || !(d_ >= 0 && d_ < r_->size)) goto general
    op_INDEX_S: {
        VECTOR_ELEMENT(op_SYM_INDEX);
        *sp++ = r_->v[(int)d_];
        ip += 4;
        NEXT();
    }
    op_STORE_S: {
        VECTOR_ELEMENT(op_SYM_STORE_POP);
        vxVecNoteRef(VEC(e_->val), sp[-1]);
        r_->v[(int)d_] = *--sp;
        ip += 5;
        NEXT();
    }
#undef VECTOR_ELEMENT
    op_UPDATE_HEAD: {
        /* The name, then its variable's value, as LOAD_SYM finds it. */
        const uint64_t w = CACHE_AT(ip - 1)[0];
        vxHashEnt *e, *rb;
        if (PRE_NEED(w) < f->nreg && (rb = regBase(f)) != 0) e = &rb[PRE_K1(w)];
        else e = symFind(f, cs[ip[0]], CACHE_AT(ip + 2));
        if (!e || sp + 2 > stkEnd) goto op_PUSH_CONST;
        sp[0] = cs[ip[0]];
        sp[1] = e->val;
        sp += 2;
        ip += 3;
        NEXT();
    }
/* The end of a compound assignment to a variable held by the locals: the
 * numbers a and b under the name's constant, a OP b stored, nothing left.
 * The variable is the guessed one's at its regular place when the name is
 * the guess, else the frame's entry of the name. Anything else runs the
 * plain operator. */
#define TAIL(name, OP)                                                      \
    op_TAIL_##name : {                                                      \
        const uint64_t w_ = CACHE_AT(ip - 1)[0];                            \
        vxRef a_ = sp[-2], b_ = sp[-1], n_ = sp[-3];                        \
        vxHashEnt *e_, *rb_;                                                \
        if (!IS_NUM(a_) || !IS_NUM(b_)) goto op_##name;                     \
        if (PRE_NEED(w_) < f->nreg && n_.p.obj == cs[PRE_NEXT(w_)].p.obj && (rb_ = regBase(f)) != 0) \
            e_ = &rb_[PRE_K1(w_)];                                          \
        else if (!IS_STR(n_) || !(e_ = frameSym(f, n_)))                    \
            goto op_##name;                                                 \
        putNum(&e_->val, a_.p.num OP b_.p.num);                             \
        sp -= 3;                                                            \
        ip += 3;                                                            \
        NEXT();                                                             \
    }
    TAIL(ADD, +)
    TAIL(SUB, -)
    TAIL(MUL, *)
    TAIL(DIV, /)
#undef TAIL
    op_SWAP_STORE_POP: {
        vxRef name = sp[-2];
        vxHashEnt* e;
        if (!IS_STR(name) || !(e = frameSym(f, name))) goto op_SWAP;
        localStore(f, e, sp[-1]);
        sp -= 2;
        ip += 2;
        NEXT();
    }
/* The predecoded forms (see XOP_FORMS): x_ is the form's predecoded word,
 * w_ its first, and SECOND_S or SECOND_V gives the number that P pushes (at
 * its first word, at) or leaves for the plain instructions from the form's
 * start. Where the frame has the form's variables at their regular places
 * (rb_ their base) they are read there, else looked up. */
#define SECOND_V(y, at, plain) memcpy(&(y), &x_[at], sizeof(y))
#define SECOND_S(y, at, plain)                                              \
    do {                                                                    \
        vxHashEnt* e2_ = rb_ ? &rb_[PRE_K2(w_)] : symFind(f, cs[ip[at]], CACHE_AT(ip + (at))); \
        if (!e2_ || !IS_NUM(e2_->val)) goto plain;                         \
        y = e2_->val.p.num;                                                 \
    } while (0)
/* The form's first variable: its entry e_, found as find (symFind, or
 * localFind for a variable that must be in the locals) finds it. */
#define FORM_FIRST(find)                                                    \
    const uint64_t* x_ = CACHE_AT(ip - 1);                                  \
    const uint64_t w_ = x_[0];                                              \
    vxHashEnt* rb_ = PRE_NEED(w_) < f->nreg ? regBase(f) : 0;               \
    vxHashEnt* e_ = rb_ ? &rb_[PRE_K1(w_)] : find(f, cs[ip[0]], CACHE_AT(ip))
/* The operands of a form that starts with LOAD_SYM, with room for both on
 * the stack: the variable's entry e_ and the number y_ on the right. */
#define FORM_SYM_OPERANDS(kind)                                             \
    FORM_FIRST(symFind);                                                    \
    double y_;                                                              \
    if (!e_ || sp + 2 > stkEnd || !IS_NUM(e_->val)) goto op_LOAD_SYM;       \
    SECOND_##kind(y_, 2, op_LOAD_SYM)
/* The comparison jump forms; a fused update enters one after the lookup,
 * with the variable's new number in knownNum. */
#define FORM_CMPJ(kind, name, OP)                                           \
    op_CMPJ_##kind##_##name:                                                \
    {                                                                       \
        FORM_FIRST(symFind);                                                \
        (void)x_;                                                           \
        if (!e_ || sp + 2 > stkEnd || !IS_NUM(e_->val)) goto op_LOAD_SYM;   \
        knownNum = e_->val.p.num;                                           \
    }                                                                       \
    op_CMPJ_##kind##_##name##_known : {                                     \
        const uint64_t* x_ = CACHE_AT(ip - 1);                              \
        const uint64_t w_ = x_[0];                                          \
        vxHashEnt* rb_ = PRE_K2(w_) < f->nreg ? regBase(f) : 0;             \
        double y_;                                                          \
        (void)rb_;                                                          \
        SECOND_##kind(y_, 2, op_LOAD_SYM);                                  \
        JUMP_TO(knownNum OP y_ ? PRE_NEXT(w_) : PRE_ALT(w_));               \
        NEXT();                                                             \
    }
/* A binary form; one whose result a declaration takes next (PRE_DECL)
 * stores it itself where declPlace can. */
#define FORM_BIN(kind, name, OP)                                            \
    op_BIN_##kind##_##name : {                                              \
        FORM_SYM_OPERANDS(kind);                                            \
        {                                                                   \
            const double r_ = (double)(e_->val.p.num OP y_);                \
            JUMP_TO(PRE_NEXT(w_));                                          \
            if ((w_ & PRE_DECL) && declPlace(f, PRE_K3(w_), cs, ip, r_)) {  \
                ip += 4;                                                    \
                NEXT();                                                     \
            }                                                               \
            putNum(sp++, r_);                                               \
        }                                                                   \
        NEXT();                                                             \
    }
/* As UPDATE_POP: only a name held by the locals themselves. */
#define FORM_UPD(kind, name, OP)                                            \
    op_UPD_##kind##_##name : {                                              \
        FORM_FIRST(localFind);                                              \
        double y_;                                                          \
        if (!e_ || sp + 3 > stkEnd || !IS_NUM(e_->val)) goto op_PUSH_CONST; \
        SECOND_##kind(y_, 4, op_PUSH_CONST);                                \
        const double r_ = e_->val.p.num OP y_;                              \
        e_->val.p.num = r_;                                                 \
        if (w_ & PRE_LOOP) {                                                \
            if (VX_LIKELY(w_ & PRE_FUSED) && VX_LIKELY(!vxBottleneckPending())) { \
                if (w_ & PRE_STEP) {                                        \
                    /* The comparison jump form with a number, run here. */ \
                    const uint64_t s_ = x_[STEP_WORD];                      \
                    double lim_;                                            \
                    int go_;                                                \
                    memcpy(&lim_, &x_[STEP_LIMIT], sizeof lim_);            \
                    switch (STEP_CMP(s_)) {                                 \
                    case 0: go_ = r_ < lim_; break;                         \
                    case 1: go_ = r_ <= lim_; break;                        \
                    case 2: go_ = r_ > lim_; break;                         \
                    default: go_ = r_ >= lim_; break;                       \
                    }                                                       \
                    JUMP_TO(go_ ? STEP_NEXT(s_) : STEP_ALT(s_));            \
                    NEXT();                                                 \
                }                                                           \
                knownNum = r_;                                              \
                JUMP_TO(PRE_ALT(w_));                                       \
                goto *cmpjKnown[*ip++ - XOP_CMPJ_S_LESS];                   \
            }                                                               \
            JUMP_TO(PRE_NEXT(w_));                                          \
            goto op_LOOP_JUMP;                                              \
        }                                                                   \
        JUMP_TO(PRE_NEXT(w_));                                              \
        NEXT();                                                             \
    }
#define XOP_FORM_HANDLER(fam, kind, name, OP) FORM_##fam(kind, name, OP)
    XOP_FORMS(XOP_FORM_HANDLER)
#undef XOP_FORM_HANDLER
#undef FORM_CMPJ
#undef FORM_BIN
#undef FORM_UPD
#undef FORM_SYM_OPERANDS
#undef FORM_FIRST
#undef SECOND_V
#undef SECOND_S
#undef SYM_OPERANDS
